// Reads any bytes as a trace through the spool's reading of its form, read
// in blocks of a size the input picks, and checks it against models: text
// comes out as it went in; a gzip file comes out as zlib reads it, or is
// damage exactly where zlib finds damage; UTF-16 comes out as UTF-8 that
// turns back into the very same UTF-16.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_streams.h"
#include "trace_form.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

// What gzip -d gives of `bytes` by zlib, member after member; false for
// damage, trailing bytes that begin no member included, but zero bytes to
// the end after a member, which gzip -d reads past.
bool ZlibGunzip(const std::string& bytes, std::string* text) {
  size_t at = 0;
  do {
    z_stream stream = {};
    if (inflateInit2(&stream, 16 + 15) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    stream.avail_in = static_cast<uInt>(bytes.size() - at);
    int result;
    do {
      char out[4096];
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof(out);
      result = inflate(&stream, Z_NO_FLUSH);
      text->append(out, sizeof(out) - stream.avail_out);
    } while (result == Z_OK);
    at = bytes.size() - stream.avail_in;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return false;
    if (bytes.find_first_not_of('\0', at) == std::string::npos) return true;
  } while (at < bytes.size());
  return true;
}

// `utf8` back in UTF-16 of the order `little`.
std::string BackToUtf16(const std::string& utf8, bool little) {
  std::string out;
  const auto put = [&](uint32_t unit) {
    out += static_cast<char>(little ? unit & 0xFF : unit >> 8);
    out += static_cast<char>(little ? unit >> 8 : unit & 0xFF);
  };
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemorySource source;
  source.most_per_read = 1 + data[0] % 64 * 97;
  source.bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  MemorySink sink;
  const SpoolResult result = SpoolTraceText(SourceOf(&source), SinkOf(&sink));
  Require(result.status != SpoolStatus::kReadFailed && result.status != SpoolStatus::kWriteFailed,
          "a failure no source or sink gave");
  const std::string& bytes = source.bytes;
  if (result.form == TraceForm::kGzip) {
    std::string model;
    const bool whole = ZlibGunzip(bytes, &model);
    if (!whole) {
      Require(result.status == SpoolStatus::kNotRead, "damage zlib finds passed as whole");
    } else if (model.size() >= 2 &&
               (model.compare(0, 2, "\xFF\xFE") == 0 || model.compare(0, 2, "\xFE\xFF") == 0)) {
      // What the gzip holds is UTF-16 in turn.
      if (result.status == SpoolStatus::kDone) {
        Require(BackToUtf16(sink.bytes, model[0] == '\xFF') == model,
                "gzip's UTF-16 turned into UTF-8 that is not the same text");
      } else {
        Require(result.status == SpoolStatus::kNotRead && result.reason != nullptr &&
                    std::string(result.reason).find("UTF-16") != std::string::npos,
                "gzip zlib reads whole refused");
      }
    } else {
      Require(result.status == SpoolStatus::kDone, "gzip zlib reads whole refused");
      Require(sink.bytes == model, "gzip's text differs from zlib's");
    }
  } else if (result.form == TraceForm::kUtf16Le || result.form == TraceForm::kUtf16Be) {
    if (result.status == SpoolStatus::kDone) {
      Require(BackToUtf16(sink.bytes, result.form == TraceForm::kUtf16Le) == bytes,
              "UTF-16 turned into UTF-8 that is not the same text");
    }
  } else if (result.form == TraceForm::kText) {
    Require(result.status == SpoolStatus::kDone && sink.bytes == bytes, "text not as it stands");
  }
  return 0;
}
