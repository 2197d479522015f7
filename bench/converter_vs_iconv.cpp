// The Shift_JIS to ISO-2022-JP converter against glibc's iconv (CP932 to ISO-2022-JP) on
// the same multi-megabyte Japanese text of CR LF lines. Prints the throughput of each
// and the ratio; the best of several rounds counts.

#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "compose/jis_converter.h"

namespace {

constexpr int kRounds = 5;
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

std::string Convert(iconv_t cd, std::string input) {
    std::string output(input.size() * 3 + 16, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return {};
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    output.resize(output.size() - outLeft);
    return output;
}

std::string MakeText() {
    iconv_t toSjis = iconv_open("CP932", "UTF-8");
    std::string utf8;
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

// The best of kRounds runs of work, in seconds.
template <class Work>
double BestSeconds(Work work) {
    return quillet::bench::BestMilliseconds(kRounds, work) / 1000;
}

}  // namespace

int main() {
    const std::string text = MakeText();
    if (text.empty()) {
        std::fprintf(stderr, "could not make the test text with iconv\n");
        return 1;
    }
    std::vector<char> buffer(text.size() * 3 + 16);

    std::string ours;
    const double oursSeconds = BestSeconds([&] {
        std::FILE* file = fmemopen(buffer.data(), buffer.size(), "wb");
        quillet::CJisConverter().WriteBody(text, file);
        const long written = std::ftell(file);
        std::fclose(file);
        ours.assign(buffer.data(), static_cast<size_t>(written));
    });

    iconv_t cd = iconv_open("ISO-2022-JP", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "iconv has no CP932 to ISO-2022-JP\n");
        return 1;
    }
    std::string theirs;
    const double iconvSeconds = BestSeconds([&] { theirs = Convert(cd, text); });
    iconv_close(cd);

    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    std::printf("input: %.1f MiB of Shift_JIS text, %d rounds, best round counts\n", megabytes,
                kRounds);
    std::printf("WriteBody: %8.1f MiB/s\n", megabytes / oursSeconds);
    std::printf("iconv:     %8.1f MiB/s\n", megabytes / iconvSeconds);
    std::printf("ratio WriteBody / iconv throughput: %.2f\n", iconvSeconds / oursSeconds);
    std::printf("same output bytes: %s\n", ours == theirs ? "yes" : "no");
    return ours == theirs ? 0 : 1;
}
