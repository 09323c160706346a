// libFuzzer entry for the photo decoders: every format the opener reads, from arbitrary bytes.
// Built only by scripts/fuzz_decoders.sh (clang, AddressSanitizer, UndefinedBehaviorSanitizer).

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "core/codecs.h"
#include "core/convert.h"

// A damaged, cut-off, unidentified or too large file is an answer; anything else escaping, and
// every crash, leak or undefined behaviour the sanitizers see, is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const core::codecs::Decoded d = core::codecs::decode(bytes, "fuzz");
    (void)core::codecs::to_rgb8(d);
  } catch (const core::codecs::DecodeError&) {
  } catch (const std::bad_alloc&) {
  }
  try {
    (void)core::codecs::probe(bytes, "fuzz");
  } catch (const core::codecs::DecodeError&) {
  } catch (const std::bad_alloc&) {
  }
  // The PDF picture sample unpacker of the converter's squeeze: the first bytes choose the size,
  // channels, bit depth and decode range; the rest are the samples.
  if (size >= 6) {
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    const int comps = 1 + data[2] % 4;
    const int bpc = data[3] % 20;
    std::vector<double> decode;
    if (data[4] & 1) {
      for (int c = 0; c < comps; ++c) decode.insert(decode.end(), {double(data[5] & 3), 0.5});
    }
    try {
      (void)core::convert::detail::unpack_samples(bytes.subspan(6), width, height, comps, bpc,
                                                  decode, (data[4] & 2) != 0);
    } catch (const core::convert::detail::PictureError&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}
