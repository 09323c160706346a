// libFuzzer entry for the photo decoders: every format the opener reads, from arbitrary bytes.
// Built only by scripts/fuzz_decoders.sh (clang, AddressSanitizer, UndefinedBehaviorSanitizer).

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "core/codecs.h"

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
  return 0;
}
