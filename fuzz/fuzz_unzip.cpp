// Fuzzes package extraction. Each input runs twice: as it is, and with magic
// number and checksum mended so that the section and the table are reached.
// After each run the sandbox must hold nothing but the package and the
// destination folder.
#include "fzipcrc.h"
#include "fzipformat.h"
#include "zqfzip.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string sandbox;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void removeTree(const std::string& path)
{
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> entriesOf(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

void setUp()
{
    // fuzz/run starts every target in a scratch directory of its own.
    char name[] = "fuzz_unzip-XXXXXX";
    if (!::mkdtemp(name))
        std::abort();
    char* absolute = ::realpath(name, nullptr);
    sandbox = absolute;
    std::free(absolute);
    std::atexit([] { removeTree(sandbox); });
}

void extract(const uint8_t* data, size_t size)
{
    const std::string packagePath = sandbox + "/package";
    const std::string outside = sandbox + "/out";
    FILE* file = std::fopen(packagePath.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    ::mkdir(outside.c_str(), 0700);

    QString package = QString::fromStdString(packagePath);
    QString destination = QString::fromStdString(outside + "/dest");
    const int result = CZQ_Fzip().Unzip2(package, destination);
    if (result < -4 || result > 1)
        std::abort();

    for (const std::string& name : entriesOf(outside))
        if (name != "dest") {
            std::fprintf(stderr, "extraction wrote outside its destination: %s\n", name.c_str());
            std::abort();
        }
    for (const std::string& name : entriesOf(sandbox))
        if (name != "package" && name != "out") {
            std::fprintf(stderr, "extraction wrote beside the package: %s\n", name.c_str());
            std::abort();
        }
    removeTree(outside);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (sandbox.empty())
        setUp();
    extract(data, size);
    if (size >= fzip::kHeaderSize) {
        std::vector<uint8_t> mended(data, data + size);
        fzip::putLe32(mended.data() + fzip::kMagicOffset, fzip::kMagic);
        fzip::putLe32(mended.data() + fzip::kChecksumOffset,
            FzipCrc32::checksum(
                mended.data() + fzip::kHeaderSize, size - fzip::kHeaderSize, fzip::kCrcPolynomial));
        extract(mended.data(), size);
    }
    return 0;
}
