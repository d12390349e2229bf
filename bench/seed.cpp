// korvane-bench-seed COUNT DATA_DIR FILES_DIR
//
// Gives a devserver data directory COUNT attached user databases (bench_00001, ...), each
// with a real data/log file pair in FILES_DIR. Attaching them through the server would
// rewrite and flush the catalog once per database, so the catalog file is written here in
// one go, in the layout the catalog itself saves; the catalog then loads it back, which
// checks the layout, the checksum and the count, so a change of format fails loudly here
// instead of skewing the figures.
#include "engine/catalog.h"
#include "engine/dbfile.h"
#include "engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using namespace korvane::devserver;
namespace fs = std::filesystem;

namespace {

std::u16string ascii(const std::string& s) {
    return {s.begin(), s.end()};
}

// Tabs, newlines and backslashes never occur in the names and paths written here (checked
// below), so no field needs the catalog's escapes.
bool plain(const std::string& s) {
    return s.find_first_of("\t\n\r\\") == std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: korvane-bench-seed COUNT DATA_DIR FILES_DIR\n";
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const fs::path dataDir = fs::absolute(argv[2]);
    const fs::path filesDir = fs::absolute(argv[3]);
    if (count < 0 || count > 32767) {
        std::cerr << "korvane-bench-seed: COUNT must be 0..32767\n";
        return 2;
    }
    try {
        fs::create_directories(dataDir);
        fs::create_directories(filesDir);
        if (fs::exists(dataDir / "catalog.kvc")) {
            std::cerr << "korvane-bench-seed: " << dataDir << " already has a catalog\n";
            return 1;
        }
        std::string body = "korvane-catalog 1\n";
        for (long i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "bench_%05ld", i);
            createFilePair(ascii(name), filesDir);
            const fs::path data = filesDir / (std::string(name) + ".mdf");
            const fs::path log = filesDir / (std::string(name) + "_log.ldf");
            const DbFileRead read = readDbFile(data);
            if (!read.ours)
                throw std::runtime_error("created file is not readable: " + data.string());
            const std::string fields[] = {name, data.string(), data.string(), log.string(),
                                          guidToString(read.header.guid)};
            for (size_t f = 0; f < std::size(fields); ++f) {
                if (!plain(fields[f]))
                    throw std::runtime_error("a path holds a tab, newline or backslash: " + fields[f]);
                body += fields[f];
                body += f + 1 < std::size(fields) ? '\t' : '\n';
            }
        }
        char trailer[64];
        std::snprintf(trailer, sizeof trailer, "end %ld %08lx\n", count,
                      static_cast<unsigned long>(crc32(body.data(), body.size())));
        body += trailer;
        std::FILE* f = std::fopen((dataDir / "catalog.kvc").c_str(), "wb");
        if (f == nullptr || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0)
            throw std::runtime_error("cannot write the catalog in " + dataDir.string());

        // The catalog reads it back as the server will.
        const Catalog catalog(dataDir);
        const size_t listed = catalog.databases().size();
        if (listed != static_cast<size_t>(count) + 4)
            throw std::runtime_error("the catalog lists " + std::to_string(listed) + " databases, not " +
                                     std::to_string(count + 4));
        std::cout << "seeded " << count << " databases (" << listed << " with the system ones)\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korvane-bench-seed: " << e.what() << "\n";
        return 1;
    }
}
