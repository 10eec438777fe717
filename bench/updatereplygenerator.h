/*
 * Builds the document in one string: a header, then module records until the requested size is
 * reached, then the closing tag. The varying fields draw on one small pseudo-random sequence that
 * restarts with each call, while names and addresses follow the record index.
 */
#ifndef UPDATEREPLYGENERATOR_H
#define UPDATEREPLYGENERATOR_H

// Generates update replies as the update service sends them: a root element
// whose children are module elements carrying the 19 attributes of the reply
// format, with descriptions of about 200 characters holding some non-ASCII
// UTF-8. Deterministic for a given size.

#include <cstdint>
#include <string>

namespace UpdateReplyGenerator {

inline std::string generate(size_t targetBytes)
{
    // The moduli 16 and 8 used below must match the lengths of these two tables. The entries go
    // into attribute values unescaped, so they must hold no quote, ampersand or less-than sign.
    static const char* const kWords[] = {"viewer",   "annotation", "faster", "rendering", "fixes",   "printing",
                                         "security", "caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x80\x94", "r\xC3\xA9sum\xC3\xA9",
                                         "\xE4\xB8\xAD\xE6\x96\x87", "OCR", "layout", "cloud", "sync"};
    static const char* const kModules[] = {"Korvane Reader", "OCR_Engine", "PDF/A", "Pack_OCR_Data", "Cloud",
                                           "Signature", "Spell Check", "JavaScript"};
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // Unsigned arithmetic wraps at 2^32, and the result is 15 bits, 0 to 32767. The first draw
        // is 21468.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };

    std::string out;
    out.reserve(targetBytes + 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons product=\"Korvane Reader\" version=\"12.1.0\">\n";
    // The size is tested only between records, so the result is never shorter than asked and ends
    // on a whole record. A target no longer than the header gives a root without modules.
    for (unsigned index = 0; out.size() < targetBytes; ++index) {
        const std::string module = kModules[index % 8];
        const std::string version = std::to_string(10 + next() % 5) + "." + std::to_string(next() % 10) + "."
                                    + std::to_string(next() % 100) + "." + std::to_string(next() % 10000);
        std::string description;
        // Counts bytes, not characters. The last word joins at 199 bytes at most, so with a space
        // and "annotation" the length stays within 200 to 210.
        while (description.size() < 200) {
            if (!description.empty())
                description += ' ';
            description += kWords[next() % 16];
        }
        out += "  <module name=\"" + module + " " + std::to_string(index) + "\" title=\"" + module + " update\""
               + " version=\"" + version + "\" size=\"" + std::to_string(100000 + next() * 37) + "\""
               + " description=\"" + description + " &amp; more.\""
               + " url=\"http://download.korvane.example/packages/" + std::to_string(index) + "/package.fzip\""
               + " regkey=\"Software\\Korvane\\Reader\\Modules\\" + std::to_string(index) + "\""
               + " level=\"" + std::to_string(next() % 3) + "\" result=\"" + (next() % 4 ? "true" : "false")
               + "\" module_type=\"plugin\" plugin=\"" + module + "\" isnew=\"" + (next() % 2 ? "true" : "false")
               + "\" iscommon=\"false\" parent=\"Korvane Reader\" update_mode=\"" + std::to_string(next() % 3)
               + "\" isInternalService=\"false\" VantorelStandard=\"" + (next() % 2 ? "TRUE" : "FALSE")
               + "\" forcedUpgrade=\"false\" SilentInstall=\"" + (next() % 5 ? "false" : "true") + "\"/>\n";
    }
    out += "</addons>\n";
    return out;
}

} // namespace UpdateReplyGenerator

#endif
