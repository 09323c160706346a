#include "support/pdf_make.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/codecs.h"

namespace testsupport {

struct PdfMaker::Impl {
  QPDF pdf;
  QPDFObjectHandle font;
  std::vector<std::pair<std::string, QPDFObjectHandle>> pictures;
};

PdfMaker::PdfMaker() : impl_(std::make_unique<Impl>()) {
  impl_->pdf.emptyPDF();
  impl_->font = impl_->pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

PdfMaker::~PdfMaker() = default;

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                6) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

std::string PdfMaker::picture(const std::string& entries, const std::string& data) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&impl_->pdf, data);
  QPDFObjectHandle dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image " + entries + " >>");
  for (const std::string& key : dict.getKeys()) s.getDict().replaceKey(key, dict.getKey(key));
  const std::string name = "/Im" + std::to_string(impl_->pictures.size());
  impl_->pictures.emplace_back(name, s);
  return name;
}

std::string PdfMaker::raw_picture(const cv::Mat& pixels, const std::string& extra) {
  const cv::Mat m = pixels.isContinuous() ? pixels : pixels.clone();
  const std::string data(reinterpret_cast<const char*>(m.data), m.total() * m.elemSize());
  const std::string cs = m.channels() == 1 ? "/DeviceGray" : "/DeviceRGB";
  return picture("/Width " + std::to_string(m.cols) + " /Height " + std::to_string(m.rows) +
                     " /ColorSpace " + cs + " /BitsPerComponent 8 /Filter /FlateDecode " + extra,
                 deflate(data));
}

std::string PdfMaker::jpeg_picture(const cv::Mat& pixels, int quality, const std::string& extra) {
  core::codecs::JpegOptions o;
  o.quality = quality;
  const auto jpeg = core::codecs::encode_jpeg(pixels, o);
  const std::string cs = pixels.channels() == 1 ? "/DeviceGray" : "/DeviceRGB";
  return picture("/Width " + std::to_string(pixels.cols) + " /Height " +
                     std::to_string(pixels.rows) + " /ColorSpace " + cs +
                     " /BitsPerComponent 8 /Filter /DCTDecode " + extra,
                 std::string(jpeg.begin(), jpeg.end()));
}

void PdfMaker::attach(const std::string& name, const std::string& key, const std::string& other) {
  QPDFObjectHandle a, b;
  for (auto& [n, obj] : impl_->pictures) {
    if (n == name) a = obj;
    if (n == other) b = obj;
  }
  if (!a.isInitialized() || !b.isInitialized()) throw std::invalid_argument("no such picture");
  a.getDict().replaceKey(key, b);
}

void PdfMaker::page(double w, double h, const std::vector<std::string>& lines,
                    const std::vector<Placed>& pictures, const std::string& drawing) {
  std::ostringstream content;
  content << "BT /F1 14 Tf 18 TL 50 " << (h - 60) << " Td\n";
  for (const std::string& line : lines) content << "(" << line << ") '\n";
  content << "ET\n" << drawing;
  std::string xobjects;
  for (const Placed& p : pictures) {
    content << "q " << p.w << " 0 0 " << p.h << " " << p.x << " " << p.y << " cm " << p.name
            << " Do Q\n";
  }
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&impl_->pdf, content.str());
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  for (const auto& [name, obj] : impl_->pictures) xo.replaceKey(name, obj);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", impl_->font);
  resources.replaceKey("/Font", fonts);
  resources.replaceKey("/XObject", xo);
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " +
                                                       std::to_string(h) + "]"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", stream);
  QPDFPageDocumentHelper(impl_->pdf)
      .addPage(QPDFPageObjectHelper(impl_->pdf.makeIndirectObject(page)), false);
}

std::vector<std::uint8_t> PdfMaker::bytes(const std::string& user, const std::string& owner) {
  QPDFWriter w(impl_->pdf);
  w.setOutputMemory();
  w.setStaticID(true);
  if (!user.empty() || !owner.empty()) {
    w.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, false, true, true, true, false,
                                qpdf_r3p_full, true);
  }
  w.write();
  auto buf = w.getBufferSharedPointer();
  return {buf->getBuffer(), buf->getBuffer() + buf->getSize()};
}

std::filesystem::path PdfMaker::save(const std::filesystem::path& path, const std::string& user,
                                     const std::string& owner) {
  const auto b = bytes(user, owner);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

}  // namespace testsupport
