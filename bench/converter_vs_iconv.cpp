// The Shift_JIS to ISO-2022-JP converter against glibc's iconv (CP932 to ISO-2022-JP) and,
// where it was built (bench/encoding_rs_peer), encoding_rs with its fast legacy encoder
// (Shift_JIS decoded to Unicode, then encoded), on the same multi-megabyte Japanese text
// of CR LF lines, in one interleaved run.

#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "compose/jis_converter.h"

#ifdef QUILLET_HAVE_ENCODING_RS
// Converts one generated Shift_JIS text to ISO-2022-JP in two or three ways, times them and checks
// that the outputs agree byte for byte. The text is built once, each piece of work converts the
// whole of it in every round, and the last round's results stay in buffers that are compared after
// the timing. The order in which the pieces are added fixes their index in the samples: 0 ours, 1
// iconv, 2 encoding_rs. Only the comparison with iconv decides the exit status once the timing has
// run.
extern "C" size_t quillet_encoding_rs_convert(const unsigned char* input, size_t length,
                                              unsigned char* output, size_t capacity);
#endif

namespace {

// Odd, so that the median is a true middle sample: of 15 sorted times, the one at index 7.
constexpr int kRounds = 15;
constexpr size_t kTargetBytes = 8 << 20;

const char* const kSentences[] = {
    "拝啓 時下ますますご清栄のこととお慶び申し上げます。",
    "平素は格別のご高配を賜り、厚く御礼申し上げます。",
    "さて、このたび弊社では新しいサービスを開始いたしました。",
    "詳しくは https://example.jp/info をご覧ください。",
    "お問い合わせ番号 No.",
    "株式会社日本商事 営業部 山田太郎",
    "カタログ送付のご案内（第二版）",
};

// Takes its input by value because iconv wants a non-const pointer to it. Returns an empty string
// when iconv reports an error.
std::string Convert(iconv_t cd, std::string input) {
    std::string output(input.size() * 3 + 16, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return {};
    // A call without input writes the escape sequence still owed, if any, and puts the descriptor
    // back in its initial state, which matters because the same descriptor serves every round.
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    output.resize(output.size() - outLeft);
    return output;
}

std::string MakeText() {
    iconv_t toSjis = iconv_open("CP932", "UTF-8");
    std::string utf8;
    // Japanese characters take three bytes in UTF-8 and two in CP932, so 12 MiB here shrink to
    // about 8 MiB; ASCII keeps its size, so the result comes out somewhat larger.
    for (size_t line = 0; utf8.size() < kTargetBytes * 3 / 2; ++line) {
        utf8 += kSentences[line % std::size(kSentences)];
        utf8 += std::to_string(line * 7919 % 100000);
        utf8 += kSentences[(line * 3 + 1) % std::size(kSentences)];
        utf8 += "\r\n";
    }
    std::string sjis = Convert(toSjis, utf8);
    iconv_close(toSjis);
    return sjis;
}

}  // namespace

int main() {
    const std::string text = MakeText();
    if (text.empty()) {
        std::fprintf(stderr, "could not make the test text with iconv\n");
        return 1;
    }
    std::vector<char> buffer(text.size() * 3 + 16);
    iconv_t cd = iconv_open("ISO-2022-JP", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "iconv has no CP932 to ISO-2022-JP\n");
        return 1;
    }

    std::string ours, theirs;
    std::vector<std::function<void()>> works = {
        [&] {
            std::FILE* file = fmemopen(buffer.data(), buffer.size(), "wb");
            quillet::CJisConverter().WriteBody(text, file);
            // The position must be read while the stream is open, but the buffer may be copied
            // only after fclose has flushed the stream into it.
            const long written = std::ftell(file);
            std::fclose(file);
            ours.assign(buffer.data(), static_cast<size_t>(written));
        },
        [&] { theirs = Convert(cd, text); },
    };
#ifdef QUILLET_HAVE_ENCODING_RS
    std::vector<unsigned char> rsBuffer(text.size() * 3 + 16);
    size_t rsLength = 0;
    works.push_back([&] {
        rsLength = quillet_encoding_rs_convert(reinterpret_cast<const unsigned char*>(text.data()),
                                               text.size(), rsBuffer.data(), rsBuffer.size());
    });
#endif
    const auto samples = quillet::bench::Interleave(kRounds, works);
    iconv_close(cd);

    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    // MiB per millisecond times 1000: 8 MiB in 4 ms are 2000 MiB/s.
    std::printf("input: %.1f MiB of Shift_JIS text; ours %.0f MiB/s at best\n", megabytes,
                megabytes / samples[0].Best() * 1000);
    quillet::bench::PrintHeader(kRounds);
    quillet::bench::PrintRow("Shift_JIS to ISO-2022-JP", samples[0], "iconv", samples[1]);
    bool same = ours == theirs;
#ifdef QUILLET_HAVE_ENCODING_RS
    quillet::bench::PrintRow("Shift_JIS to ISO-2022-JP", samples[0], "encoding_rs", samples[2]);
    // The lengths are compared first, so memcmp runs only over bytes that both sides wrote.
    const bool sameAsRs =
        rsLength == ours.size() && std::memcmp(rsBuffer.data(), ours.data(), ours.size()) == 0;
    std::printf("same output bytes as encoding_rs: %s\n", sameAsRs ? "yes" : "no");
#else
    std::printf("encoding_rs: not built (no cargo, or no Debian encoding_rs crate)\n");
#endif
    std::printf("same output bytes as iconv: %s\n", same ? "yes" : "no");
    return same ? 0 : 1;
}
