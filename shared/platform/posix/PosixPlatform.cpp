/*
 * Answers the platform calls on a POSIX system from what it offers: environment variables and the
 * XDG user folder file, a version note inside ELF files, a fixed table of Windows error texts, the
 * monotonic clock and /proc/self/exe. FileVersion loads the whole file and passes it to
 * FindVersionNote, which finds note areas for ScanNotes; reads of file structures go through the
 * bounds-checked ReadAt. What can't be found comes back as an empty string or false rather than an
 * exception.
 */
#include "platform/Platform.h"

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace cb5::platform {

namespace {

constexpr int32_t CsidlCommonDocuments = 46;

// An unset variable and an empty one give the same "", so callers need one test for both.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string WithoutTrailingSlash(std::string path) {
    // Stops at one character so that the root stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// XDG_PUBLICSHARE_DIR from user-dirs.dirs: a quoted "$HOME/..." or absolute path.
std::string PublicShareFolder() {
    std::string home = Env("HOME");
    if (home.empty())
        return {};
    std::string config = Env("XDG_CONFIG_HOME");
    // The XDG rules call for absolute paths here, so a relative value is ignored in favour of the
    // default folder.
    if (config.empty() || config[0] != '/')
        config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    // A file that could not be opened ends this loop at once and leads to the default below. With
    // several valid entries the last one wins.
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 20, "XDG_PUBLICSHARE_DIR=") != 0)
            continue;
        std::string value = line.substr(start + 20);
        // Trailing blanks and the CR of a CR LF file go first, or the closing quote would not be
        // the last character.
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME" must stand alone or be followed by a slash. With HOME at /home/ann,
        // "$HOME/Shared" becomes /home/ann/Shared, while "$HOMER/x" falls to the next test and is
        // skipped as not absolute.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        found = value;
    }
    return WithoutTrailingSlash(found.empty() ? home + "/Public" : found);
}

struct NoteVersion {
    bool found = false;
    uint32_t v[4] = {0, 0, 0, 0};
};

// Copies a value out of the file image, or returns false and leaves out alone if it would run past
// the end. Testing the offset first keeps the subtraction from wrapping, and memcpy allows for
// unaligned offsets.
template <typename T> bool ReadAt(const std::string& data, uint64_t offset, T& out) {
    if (offset > data.size() || data.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, data.data() + offset, sizeof(T));
    return true;
}

// Walks the notes of one note area for the build's version note ("CB5", type 0x43423501).
void ScanNotes(const std::string& data, uint64_t offset, uint64_t size, NoteVersion& out) {
    // Same order as in ReadAt: the subtraction is reached only when it cannot wrap. An area
    // reaching past the file is ignored whole.
    if (offset > data.size() || size > data.size() - offset)
        return;
    uint64_t end = offset + size;
    // Name and descriptor are padded to four bytes: 5 rounds up to 8, 4 stays 4.
    auto align4 = [](uint64_t n) { return (n + 3) & ~uint64_t(3); };
    // A note starts with three 32-bit words, so fewer than 12 remaining bytes cannot hold one.
    // Each round advances by at least those 12, which ends the loop.
    while (offset + 12 <= end && !out.found) {
        uint32_t namesz = 0, descsz = 0, type = 0;
        ReadAt(data, offset, namesz);
        ReadAt(data, offset + 4, descsz);
        ReadAt(data, offset + 8, type);
        // The sums are 64-bit, so even the largest 32-bit lengths cannot wrap them and slip past
        // the end test.
        uint64_t name = offset + 12;
        uint64_t desc = name + align4(namesz);
        uint64_t next = desc + align4(descsz);
        // Must come before the name and descriptor are touched, as it proves that both lie inside
        // the area.
        if (next > end)
            return;
        // The four name bytes include the terminating zero. A matching note takes 12 + 4 + 16 = 32
        // bytes.
        if (type == 0x43423501u && namesz == 4 && descsz == 16 &&
            std::memcmp(data.data() + name, "CB5", 4) == 0) {
            for (int k = 0; k < 4; ++k)
                ReadAt(data, desc + 4u * static_cast<uint64_t>(k), out.v[k]);
            out.found = true;
        }
        offset = next;
    }
}

// One body serves 32-bit and 64-bit files, as the ELF structures share their field names and
// differ in layout.
template <typename Ehdr, typename Shdr, typename Phdr> NoteVersion FindVersionNote(const std::string& data) {
    NoteVersion out;
    Ehdr eh;
    if (!ReadAt(data, 0, eh))
        return out;
    // An entry size other than that of the structure skips the table, since the entries would be
    // read at wrong offsets.
    for (uint32_t i = 0; i < eh.e_shnum && !out.found && eh.e_shentsize == sizeof(Shdr); ++i) {
        Shdr sh;
        if (ReadAt(data, eh.e_shoff + uint64_t(i) * sizeof(Shdr), sh) && sh.sh_type == SHT_NOTE)
            ScanNotes(data, sh.sh_offset, sh.sh_size, out);
    }
    // A stripped file may lack section headers; its note segments still carry the note.
    for (uint32_t i = 0; i < eh.e_phnum && !out.found && eh.e_phentsize == sizeof(Phdr); ++i) {
        Phdr ph;
        if (ReadAt(data, eh.e_phoff + uint64_t(i) * sizeof(Phdr), ph) && ph.p_type == PT_NOTE)
            ScanNotes(data, ph.p_offset, ph.p_filesz, out);
    }
    return out;
}

} // namespace

std::string SpecialFolderPath(int32_t csidl) {
    return csidl == CsidlCommonDocuments ? PublicShareFolder() : std::string();
}

std::string TempPath() {
    std::string dir = Env("TMPDIR");
    if (dir.empty())
        dir = "/tmp";
    // The fallback above guarantees a character for back() to look at. "/var/tmp" becomes
    // "/var/tmp/".
    return dir.back() == '/' ? dir : dir + "/";
}

// Fills version only on success; on false the caller's array is unchanged.
bool FileVersion(const std::string& path, uint16_t version[4]) {
    std::ifstream in(path.empty() ? ExecutablePath() : path, std::ios::binary);
    char magic[SELFMAG] = {};
    if (!in.read(magic, SELFMAG) || std::memcmp(magic, ELFMAG, SELFMAG) != 0)
        return false; // not an ELF file: not read any further
    // The magic bytes are already consumed from the stream, so they are put back in front to keep
    // offsets counted from the start of the file.
    std::string data(magic, SELFMAG);
    data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Guarantees that the class and byte-order bytes indexed below exist.
    if (data.size() < EI_NIDENT)
        return false;
    // Only files of this machine's byte order are read; the note is written in native order.
    const unsigned char native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (static_cast<unsigned char>(data[EI_DATA]) != native)
        return false;
    NoteVersion note;
    if (data[EI_CLASS] == ELFCLASS64)
        note = FindVersionNote<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(data);
    else if (data[EI_CLASS] == ELFCLASS32)
        note = FindVersionNote<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(data);
    if (!note.found)
        return false;
    for (int k = 0; k < 4; ++k)
        version[k] = static_cast<uint16_t>(note.v[k]);
    return true;
}

// Each text ends in CR LF, the fallback included: code 5000 gives "Unknown error 5000." and a line
// end.
std::string SysErrorMessage(uint32_t code) {
    // The English texts of the Windows system message table for the codes these programs meet.
    switch (code) {
    case 0:
        return "The operation completed successfully.\r\n";
    case 1:
        return "Incorrect function.\r\n";
    case 2:
        return "The system cannot find the file specified.\r\n";
    case 3:
        return "The system cannot find the path specified.\r\n";
    case 5:
        return "Access is denied.\r\n";
    case 6:
        return "The handle is invalid.\r\n";
    case 32:
        return "The process cannot access the file because it is being used by another process.\r\n";
    case 80:
        return "The file exists.\r\n";
    case 87:
        return "The parameter is incorrect.\r\n";
    case 112:
        return "There is not enough space on the disk.\r\n";
    case 123:
        return "The filename, directory name, or volume label syntax is incorrect.\r\n";
    case 206:
        return "The filename or extension is too long.\r\n";
    case 1051:
        return "A stop control has been sent to a service that other running services are dependent on.\r\n";
    case 1052:
        return "The requested control is not valid for this service.\r\n";
    case 1053:
        return "The service did not respond to the start or control request in a timely fashion.\r\n";
    case 1056:
        return "An instance of the service is already running.\r\n";
    case 1058:
        return "The service cannot be started, either because it is disabled or because it has no enabled "
               "devices associated with it.\r\n";
    case 1060:
        return "The specified service does not exist as an installed service.\r\n";
    case 1061:
        return "The service cannot accept control messages at this time.\r\n";
    case 1062:
        return "The service has not been started.\r\n";
    case 1065:
        return "The database specified does not exist.\r\n";
    case 1072:
        return "The specified service has been marked for deletion.\r\n";
    case 1073:
        return "The specified service already exists.\r\n";
    case 1115:
        return "A system shutdown is in progress.\r\n";
    default:
        return "Unknown error " + std::to_string(code) + ".\r\n";
    }
}

uint32_t ClockSeed() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying, so the nanosecond count does not overflow where
    // time_t is 32 bits.
    uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    // The low 32 bits change fastest but repeat about every 4.3 seconds, so the result suits
    // seeding, not measuring time.
    return static_cast<uint32_t>(ns);
}

std::string ExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        // readlink cuts a long path without an error and adds no terminating zero. A completely
        // filled buffer may therefore hold a cut path, so it is doubled and read again; a shorter
        // result is complete and is taken by its length.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

} // namespace cb5::platform
