// Saving and loading a document of 1,000 rows of 100 columns through the archive,
// against plain writing and reading of the same number of bytes to and from a file.
// Prints the time of each and the ratios; the best of several rounds counts.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "document/quillet_doc.h"

namespace {

constexpr int kRounds = 7;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::string ReadFile(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

}  // namespace

int main() {
    quillet::CQuilletDoc doc;
    doc.m_strBodyTemplate = "\x8e\x52\x93\x63 <col01> \x97\x6c\r\n";
    doc.m_nRowCount = quillet::kMaxRows;
    for (int row = 0; row < doc.m_nRowCount; ++row) {
        std::string line;
        for (int column = 0; column < quillet::kMaxColumns; ++column) {
            if (column > 0) line += '\t';
            line += row == 0 ? "col" + std::to_string(column)
                             : "\x93\x8c\x8b\x9e" + std::to_string(row * 100 + column);
        }
        doc.m_strRows[row] = line;
        doc.m_nRowState[row] = row % 3;
    }

    char folder[] = "/tmp/quillet-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string path = std::string(folder) + "/bench.qlt";
    const std::string rawPath = std::string(folder) + "/raw.bin";

    std::string saved;
    const double saveMs = quillet::bench::BestMilliseconds(kRounds, [&] {
        saved.clear();
        quillet::CArchive out = quillet::CArchive::ForStoring(saved);
        doc.Serialize(out);
        WriteFile(path, saved);
    });
    const double rawWriteMs =
        quillet::bench::BestMilliseconds(kRounds, [&] { WriteFile(rawPath, saved); });

    bool loadedOk = true;
    const double loadMs = quillet::bench::BestMilliseconds(kRounds, [&] {
        const std::string bytes = ReadFile(path);
        quillet::CQuilletDoc loaded;
        quillet::CArchive in = quillet::CArchive::ForLoading(bytes);
        loadedOk = loaded.Serialize(in) && loaded.m_nRowCount == doc.m_nRowCount &&
                   loaded.m_strRows[999] == doc.m_strRows[999] && loadedOk;
    });
    size_t rawBytes = 0;
    const double rawReadMs =
        quillet::bench::BestMilliseconds(kRounds, [&] { rawBytes = ReadFile(rawPath).size(); });

    std::remove(path.c_str());
    std::remove(rawPath.c_str());
    rmdir(folder);

    std::printf("document: %d rows of %d columns, %zu bytes, %d rounds, best round counts\n",
                doc.m_nRowCount, quillet::kMaxColumns, saved.size(), kRounds);
    std::printf(
        "save (Serialize + write): %7.2f ms; plain write of the bytes: %7.2f ms; ratio %.2f\n",
        saveMs, rawWriteMs, saveMs / rawWriteMs);
    std::printf(
        "load (read + Serialize):  %7.2f ms; plain read of the bytes:  %7.2f ms; ratio %.2f\n",
        loadMs, rawReadMs, loadMs / rawReadMs);
    std::printf("loaded back intact: %s\n", loadedOk && rawBytes == saved.size() ? "yes" : "no");
    return loadedOk ? 0 : 1;
}
