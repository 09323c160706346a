// core.convert, continued: squeezing a PDF while it stays a PDF (its pictures made smaller JPEGs
// through qpdf, its text kept as text), and the reading of PDF picture streams that needs.

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "core/codecs.h"
#include "core/convert.h"
#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/size_engine.h"

namespace core::convert {

namespace fs = std::filesystem;

namespace {

log::Logger& _log() { return log::get_logger("core.convert"); }

using detail::PictureError;

// Collects a stream's decoded bytes, refusing to grow past what the picture declared.
class Capped : public Pipeline {
 public:
  explicit Capped(size_t cap) : Pipeline("capped", nullptr), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > cap_ - bytes.size()) throw PictureError("the picture holds more data than it declares");
    bytes.insert(bytes.end(), data, data + len);
  }
  void finish() override {}
  Bytes bytes;

 private:
  size_t cap_;
};

// The colour model of a picture as far as the squeeze reads it.
struct Space {
  int comps = 0;  // 1 grey, 3 RGB, 4 CMYK
  bool indexed = false;
  int hival = 0;
  Bytes lookup;  // comps bytes per entry
};

Space channels(int comps) {
  Space s;
  s.comps = comps;
  return s;
}

Space base_space(QPDFObjectHandle cs) {
  if (cs.isArray() && cs.getArrayNItems() == 1) cs = cs.getArrayItem(0);
  if (cs.isName()) {
    const std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray" || n == "/G") return channels(1);
    if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/RGB") return channels(3);
    if (n == "/DeviceCMYK" || n == "/CMYK") return channels(4);
    throw PictureError("colour space " + n + " is not supported");
  }
  if (cs.isArray() && cs.getArrayNItems() >= 2 && cs.getArrayItem(0).isName()) {
    const std::string n = cs.getArrayItem(0).getName();
    if (n == "/CalGray") return channels(1);
    if (n == "/CalRGB") return channels(3);
    if (n == "/ICCBased") {
      QPDFObjectHandle icc = cs.getArrayItem(1);
      if (icc.isStream()) {
        QPDFObjectHandle nn = icc.getDict().getKey("/N");
        if (nn.isInteger()) {
          const long long c = nn.getIntValue();
          if (c == 1 || c == 3 || c == 4) return channels(static_cast<int>(c));
        }
      }
      throw PictureError("an ICC colour space without 1, 3 or 4 channels is not supported");
    }
    throw PictureError("colour space " + n + " is not supported");
  }
  throw PictureError("the picture has no colour space it can be read with");
}

Space colour_space(QPDFObjectHandle cs) {
  if (cs.isArray() && cs.getArrayNItems() == 4 && cs.getArrayItem(0).isName() &&
      (cs.getArrayItem(0).getName() == "/Indexed" || cs.getArrayItem(0).getName() == "/I")) {
    Space s = base_space(cs.getArrayItem(1));
    QPDFObjectHandle hi = cs.getArrayItem(2);
    if (!hi.isInteger() || hi.getIntValue() < 0 || hi.getIntValue() > 255) {
      throw PictureError("a palette of a size that is not allowed");
    }
    s.indexed = true;
    s.hival = static_cast<int>(hi.getIntValue());
    QPDFObjectHandle table = cs.getArrayItem(3);
    std::string raw;
    if (table.isString()) {
      raw = table.getStringValue();
    } else if (table.isStream()) {
      Capped sink(size_t(s.comps) * 256 + 16);
      bool tried = false;
      if (!table.pipeStreamData(&sink, &tried, 0, qpdf_dl_generalized, true)) {
        throw PictureError("the palette could not be read");
      }
      raw.assign(sink.bytes.begin(), sink.bytes.end());
    } else {
      throw PictureError("the palette is missing");
    }
    const size_t need = size_t(s.comps) * size_t(s.hival + 1);
    s.lookup.assign(need, 0);
    std::copy_n(raw.begin(), std::min(need, raw.size()), s.lookup.begin());
    return s;
  }
  return base_space(cs);
}

std::vector<double> decode_array(QPDFObjectHandle dict) {
  std::vector<double> out;
  QPDFObjectHandle d = dict.getKey("/Decode");
  if (!d.isArray()) return out;
  for (int i = 0; i < d.getArrayNItems(); ++i) {
    QPDFObjectHandle v = d.getArrayItem(i);
    if (!v.isNumber()) return {};
    out.push_back(v.getNumericValue());
  }
  return out;
}

// A CMYK, grey or RGB matrix of samples (0..255, 0 = no ink for CMYK) as 8-bit RGB.
cv::Mat samples_to_rgb(const cv::Mat& samples) {
  codecs::Decoded d;
  d.pixels = samples;
  d.mode = samples.channels() == 4 ? "CMYK" : samples.channels() == 3 ? "RGB" : "L";
  cv::Mat rgb = codecs::to_rgb8(d);
  return rgb.data == samples.data ? rgb.clone() : rgb;
}

bool adobe_marker(const Bytes& jpeg) {
  for (size_t i = 2; i + 10 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return false;
    const int marker = jpeg[i + 1];
    if (marker == 0xDA) return false;
    const size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (marker == 0xEE && len >= 7 && std::memcmp(&jpeg[i + 4], "Adobe", 5) == 0) return true;
    i += 2 + len;
  }
  return false;
}

// A picture object read into an image: grey for a soft mask, else RGB.
cv::Mat read_picture(QPDFObjectHandle stream, bool grey) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle wo = dict.getKey("/Width"), ho = dict.getKey("/Height");
  if (!wo.isInteger() || !ho.isInteger()) throw PictureError("the picture has no size");
  const long long w = wo.getIntValue(), h = ho.getIntValue();
  if (w <= 0 || h <= 0 || w * h > codecs::MAX_PIXELS) {
    throw PictureError("the picture's size is refused");
  }
  std::vector<std::string> filters;
  QPDFObjectHandle f = dict.getKey("/Filter");
  if (f.isName()) filters.push_back(f.getName());
  if (f.isArray()) {
    for (auto& x : f.getArrayAsVector()) filters.push_back(x.isName() ? x.getName() : "?");
  }
  for (const std::string& name : filters) {
    if (name == "/JPXDecode" || name == "/JBIG2Decode" || name == "/CCITTFaxDecode" ||
        name == "/CCF" || name == "?") {
      throw PictureError("the picture encoding " + name + " is not supported");
    }
  }
  const std::vector<double> decode = decode_array(dict);
  const bool dct = !filters.empty() && (filters.back() == "/DCTDecode" || filters.back() == "/DCT");

  if (dct) {
    if (filters.size() != 1) throw PictureError("a JPEG behind another encoding is not supported");
    const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    const Bytes jpeg(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    codecs::Decoded d = codecs::decode(jpeg, "picture");
    if (d.pixels.cols != w || d.pixels.rows != h) {
      throw PictureError("the JPEG's size differs from the picture's");
    }
    if (d.mode != "L" && d.mode != "RGB" && d.mode != "CMYK") {
      throw PictureError("a JPEG picture of mode " + d.mode + " is not supported");
    }
    cv::Mat samples = d.pixels.clone();
    // The PDF reads the JPEG's samples as stored; the decoder turned Adobe's inverted CMYK round,
    // so turn it back before the picture's own /Decode applies.
    if (d.mode == "CMYK" && adobe_marker(jpeg)) cv::bitwise_not(samples, samples);
    const int comps = samples.channels();
    if (decode.size() >= size_t(2 * comps)) {
      samples = detail::unpack_samples(std::span<const std::uint8_t>(samples.data, samples.total() * comps),
                                       samples.cols, samples.rows, comps, 8, decode);
    }
    cv::Mat rgb = samples_to_rgb(samples);
    return grey ? image::to_grey(rgb) : rgb;
  }

  const Space space = colour_space(dict.getKey("/ColorSpace"));
  QPDFObjectHandle bo = dict.getKey("/BitsPerComponent");
  const int bpc = bo.isInteger() ? static_cast<int>(bo.getIntValue()) : 8;
  const int comps = space.indexed ? 1 : space.comps;
  const size_t row = (size_t(w) * size_t(comps) * size_t(bpc) + 7) / 8;
  Capped sink(row * size_t(h));
  bool tried = false;
  if (!stream.pipeStreamData(&sink, &tried, 0, qpdf_dl_generalized, true)) {
    throw PictureError("the picture's data could not be decoded");
  }
  if (!tried && !filters.empty()) throw PictureError("the picture's encoding is not supported");
  cv::Mat samples = detail::unpack_samples(sink.bytes, int(w), int(h), comps, bpc, decode,
                                           space.indexed);
  if (space.indexed) {
    cv::Mat out(samples.rows, samples.cols, CV_8UC(space.comps));
    for (int y = 0; y < samples.rows; ++y) {
      const std::uint8_t* s = samples.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < samples.cols; ++x) {
        const int i = std::min<int>(s[x], space.hival);
        std::memcpy(o + size_t(x) * space.comps, &space.lookup[size_t(i) * space.comps],
                    size_t(space.comps));
      }
    }
    samples = out;
  }
  cv::Mat rgb = samples_to_rgb(samples);
  return grey ? image::to_grey(rgb) : rgb;
}

Bytes saved(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setCompressStreams(true);
  writer.setRecompressFlate(true);
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.write();
  const std::shared_ptr<Buffer> buf = writer.getBufferSharedPointer();
  return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

void log_warnings(QPDF& pdf) {
  for (const QPDFExc& w : pdf.getWarnings()) _log().info("qpdf: %s", std::string(w.what()));
}

}  // namespace

namespace detail {

cv::Mat unpack_samples(std::span<const std::uint8_t> data, int width, int height, int comps,
                       int bpc, const std::vector<double>& decode, bool indexed) {
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
    throw PictureError("a picture of " + std::to_string(bpc) + " bits is not supported");
  }
  if (comps < 1 || comps > 4) throw PictureError("a picture of that many channels is not supported");
  if (width <= 0 || height <= 0 ||
      std::int64_t(width) * std::int64_t(height) > codecs::MAX_PIXELS) {
    throw PictureError("the picture's size is refused");
  }
  const size_t row = (size_t(width) * size_t(comps) * size_t(bpc) + 7) / 8;
  if (data.size() < row * size_t(height)) throw PictureError("the picture's data is cut off");
  const double top = std::pow(2.0, bpc) - 1;
  // One table per channel from each possible stored value to its 8-bit value.
  const size_t values = bpc == 16 ? 65536 : size_t(1) << bpc;
  std::vector<std::vector<std::uint8_t>> table(static_cast<size_t>(comps), std::vector<std::uint8_t>(values));
  for (int c = 0; c < comps; ++c) {
    double lo = 0, hi = indexed ? top : 1;
    if (decode.size() >= size_t(2 * comps)) lo = decode[size_t(2 * c)], hi = decode[size_t(2 * c + 1)];
    for (size_t v = 0; v < values; ++v) {
      double d = lo + double(v) * (hi - lo) / top;
      if (!indexed) d *= 255;
      d = numeric::round_half_even(d);
      if (!(d > 0)) d = 0;  // NaN too
      table[size_t(c)][v] = static_cast<std::uint8_t>(std::min(d, 255.0));
    }
  }
  cv::Mat out(height, width, CV_8UC(comps));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = data.data() + row * size_t(y);
    std::uint8_t* dst = out.ptr<std::uint8_t>(y);
    const size_t n = size_t(width) * size_t(comps);
    for (size_t i = 0; i < n; ++i) {
      size_t v;
      if (bpc == 8) {
        v = src[i];
      } else if (bpc == 16) {
        v = (size_t(src[2 * i]) << 8) | src[2 * i + 1];
      } else {
        const size_t bit = i * size_t(bpc);
        v = (src[bit / 8] >> (8 - bpc - bit % 8)) & ((1u << bpc) - 1);
      }
      dst[i] = table[i % size_t(comps)][v];
    }
  }
  return out;
}

std::pair<std::optional<Bytes>, std::int64_t> _pdf_squeezed(const fs::path& source,
                                                            double max_kb) {
  const bool limited = max_kb != 0;
  const double limit = max_kb * size_engine::KB;
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  try {
    pdf.processFile(source.string().c_str());
    QPDFPageDocumentHelper(pdf).removeUnreferencedResources();
    Bytes file = saved(pdf);
    std::int64_t smallest = static_cast<std::int64_t>(file.size());
    if (!limited || static_cast<double>(file.size()) <= limit) {
      log_warnings(pdf);
      return {std::move(file), smallest};
    }

    // The pictures, and which of them are soft masks (they must stay grey).
    std::vector<QPDFObjectHandle> pictures;
    std::set<QPDFObjGen> masks;
    for (QPDFObjectHandle& obj : pdf.getAllObjects()) {
      if (!obj.isStream()) continue;
      QPDFObjectHandle dict = obj.getDict();
      if (!dict.getKey("/Subtype").isNameAndEquals("/Image") || dict.hasKey("/ImageMask")) continue;
      // A colour-key mask names colours of the stored samples; new samples would miss them.
      if (dict.getKey("/Mask").isArray()) continue;
      pictures.push_back(obj);
      QPDFObjectHandle smask = dict.getKey("/SMask");
      if (smask.isStream()) masks.insert(smask.getObjGen());
    }

    // All decoded pictures are held at once: refuse what free memory cannot hold.
    std::uint64_t need = 0;
    for (QPDFObjectHandle& p : pictures) {
      QPDFObjectHandle d = p.getDict();
      QPDFObjectHandle wo = d.getKey("/Width"), ho = d.getKey("/Height");
      if (!wo.isInteger() || !ho.isInteger() || wo.getIntValue() <= 0 || ho.getIntValue() <= 0 ||
          wo.getIntValue() * ho.getIntValue() > codecs::MAX_PIXELS) {
        throw PictureError("a picture's size is refused");
      }
      need += std::uint64_t(wo.getIntValue()) * std::uint64_t(ho.getIntValue()) * 3;
    }
    if (need > detail::free_memory()) {
      throw PictureError("the pictures need more than the free memory");
    }
    std::vector<cv::Mat> decoded;
    decoded.reserve(pictures.size());
    for (QPDFObjectHandle& p : pictures) {
      decoded.push_back(read_picture(p, masks.count(p.getObjGen()) > 0));
    }

    for (const auto& [quality, widest] : PDF_SQUEEZE) {
      for (size_t i = 0; i < pictures.size(); ++i) {
        cv::Mat img = decoded[i];
        const bool grey = img.channels() == 1;
        if (img.cols > widest) {
          const double hh = numeric::round_half_even(double(img.rows) * widest / img.cols);
          img = image::resize(img, cv::Size(widest, std::max(1, int(hh))), image::Filter::lanczos);
        }
        codecs::JpegOptions o;
        o.quality = quality;
        o.optimize = true;
        const Bytes jpeg = codecs::encode_jpeg(img, o);
        QPDFObjectHandle& p = pictures[i];
        p.replaceStreamData(std::string(jpeg.begin(), jpeg.end()),
                            QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
        QPDFObjectHandle d = p.getDict();
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(img.cols));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(img.rows));
        d.replaceKey("/ColorSpace",
                     QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
        d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        d.removeKey("/DecodeParms");
        d.removeKey("/Decode");
      }
      Bytes step = saved(pdf);
      smallest = std::min<std::int64_t>(smallest, static_cast<std::int64_t>(step.size()));
      if (static_cast<double>(step.size()) <= limit) {
        _log().info("PDF squeezed to %d KB at JPEG %d, %dpx",
                    static_cast<std::int64_t>(step.size() / size_engine::KB), quality, widest);
        log_warnings(pdf);
        return {std::move(step), smallest};
      }
    }
    log_warnings(pdf);
    return {std::nullopt, smallest};
  } catch (const errors::MemoryError&) {
    throw;
  } catch (const QPDFExc&) {
  } catch (const PictureError&) {
  } catch (const codecs::DecodeError&) {
  } catch (const codecs::EncodeError&) {
  } catch (const fs::filesystem_error&) {
  } catch (const errors::OSError&) {
  } catch (const std::runtime_error&) {
    // qpdf's own failures that are not QPDFExc (a stream it cannot read, a bad object)
  } catch (const std::logic_error&) {
    // qpdf's type errors for objects of the wrong kind in a damaged file
  }
  _log().exception("could not shrink %s as a PDF", source.filename().string());
  log_warnings(pdf);
  return {std::nullopt, 0};
}

}  // namespace detail

}  // namespace core::convert
