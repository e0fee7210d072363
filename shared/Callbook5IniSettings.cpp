/*
 * Stores typed settings as text in an ini file in the product folder. The typed readers and
 * writers convert values and go through ReadString and WriteString to one TIniFile. That object
 * loads the file at the first call that needs it and answers from memory afterwards, while each
 * write or deletion saves the whole file at once. Section and key names match without regard to
 * ASCII case. A missing key, or text that does not convert, gives the caller's default.
 */
#include "Callbook5IniSettings.h"

#include "CodePage.h"
#include "CommonMethods.h"
#include "FileIO.h"
#include "FormatSettings.h"
#include "SysUtils.h"

#include <vector>

namespace cb5 {

namespace {

// The file's text as UTF-8: a byte-order mark selects UTF-8 or UTF-16, else the ANSI code page.
std::string DecodeFile(const std::string& bytes) {
    auto starts = [&](const char* bom, size_t n) {
        return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0;
    };
    if (starts("\xEF\xBB\xBF", 3))
        return bytes.substr(3);
    bool le = starts("\xFF\xFE", 2), be = starts("\xFE\xFF", 2);
    if (le || be) {
        std::u16string units;
        // Takes two bytes at a time after the mark; an odd last byte is left out. Bytes 41 00 in
        // little-endian order and 00 41 in big-endian order both give 0x0041.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            auto lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
            auto hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
            units += static_cast<char16_t>(lo | (hi << 8));
        }
        return Utf16ToUtf8(units);
    }
    return AnsiToUtf8(bytes);
}

} // namespace

// The in-memory ini file: sections in file order, each a list of entries and bare lines.
class TIniFile {
public:
    explicit TIniFile(std::string path) : FPath(std::move(path)) {}

    // The pointer leads into FSections and holds only until the next write or deletion, which can
    // move or remove entries. Callers must copy the value at once, as ReadString does.
    std::string* Find(const std::string& section, const std::string& key) {
        Load();
        Section* s = FindSection(section);
        if (!s)
            return nullptr;
        Line* l = FindLine(*s, key);
        return l ? &l->Value : nullptr;
    }

    // A header with no lines under it counts as absent.
    bool SectionExists(const std::string& section) {
        Load();
        Section* s = FindSection(section);
        return s && !s->Lines.empty();
    }

    void Write(const std::string& section, const std::string& key, const std::string& value) {
        Load();
        Section* s = FindSection(section);
        if (!s) {
            FSections.push_back({section, {}});
            // Taken after push_back, which may move the sections to new memory.
            s = &FSections.back();
        }
        if (Line* l = FindLine(*s, key)) {
            // An existing entry keeps its place in the file but takes on the caller's spelling of
            // the key.
            l->Key = key;
            l->Value = value;
        } else {
            s->Lines.push_back({true, key, value});
        }
        Save();
    }

    void DeleteKey(const std::string& section, const std::string& key) {
        Load();
        if (Section* s = FindSection(section))
            for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it)
                if (it->IsEntry && SameTextAscii(it->Key, key)) {
                    // Erasing makes the iterator invalid, so the loop must stop here. Only the
                    // first match is removed.
                    s->Lines.erase(it);
                    break;
                }
        Save();
    }

    void EraseSection(const std::string& section) {
        Load();
        for (auto it = FSections.begin(); it != FSections.end(); ++it)
            if (SameTextAscii(it->Name, section)) {
                FSections.erase(it);
                break;
            }
        // Saves even when no section matched.
        Save();
    }

private:
    // Text without "=" is kept as a bare line, so Save can write it back in its place. FindLine
    // passes over such lines.
    struct Line {
        bool IsEntry;
        std::string Key;   // entries only
        std::string Value; // the value of an entry, the whole text of a bare line
    };
    struct Section {
        std::string Name;
        std::vector<Line> Lines;
    };

    Section* FindSection(const std::string& name) {
        for (Section& s : FSections)
            if (SameTextAscii(s.Name, name))
                return &s;
        return nullptr;
    }

    static Line* FindLine(Section& s, const std::string& key) {
        for (Line& l : s.Lines)
            if (l.IsEntry && SameTextAscii(l.Key, key))
                return &l;
        return nullptr;
    }

    // When the file cannot be read, the sections stay empty and it is not tried again. An
    // exception leaves FLoaded false, so the next call does try again.
    void Load() {
        if (FLoaded)
            return;
        std::string bytes;
        if (ReadWholeFile(FPath, bytes))
            Parse(DecodeFile(bytes));
        FLoaded = true;
    }

    // Lines before the first header belong to no section and are left out. A repeated header
    // starts a second section of that name, and lookups find the first.
    void Parse(const std::string& text) {
        // An index, because a pointer into FSections would break when the vector grows.
        size_t current = 0; // 1 + index of the section being read; 0 before the first header
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            std::string line = Trim(text.substr(pos, end - pos));
            pos = end;
            // Steps over one line end: "\r\n" counts as one, and a lone "\r" or "\n" ends a line
            // too.
            if (pos < text.size() && text[pos++] == '\r' && pos < text.size() && text[pos] == '\n')
                ++pos;
            // Blank and ";" lines are not stored, so a later Save writes the file without them.
            if (line.empty() || line[0] == ';')
                continue;
            if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
                FSections.push_back({Trim(line.substr(1, line.size() - 2)), {}});
                current = FSections.size();
            } else if (current) {
                std::vector<Line>& lines = FSections[current - 1].Lines;
                // Only the first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
                size_t eq = line.find('=');
                if (eq == std::string::npos)
                    lines.push_back({false, {}, line});
                else
                    lines.push_back({true, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
            }
        }
    }

    // Rebuilds the file from memory, with a blank line after each section. The text is written in
    // the ANSI code page without a byte-order mark, which DecodeFile reads back through its last
    // branch.
    void Save() {
        std::string text;
        for (const Section& s : FSections) {
            text += "[" + s.Name + "]\r\n";
            for (const Line& l : s.Lines)
                text += (l.IsEntry ? l.Key + "=" + l.Value : l.Value) + "\r\n";
            text += "\r\n";
        }
        WriteWholeFile(FPath, Utf8ToAnsi(text));
    }

    std::string FPath;
    bool FLoaded = false;
    std::vector<Section> FSections;
};

// Makes sure the folder exists, so the first Save has somewhere to write. The ini file itself is
// not opened until a setting is read or changed.
TIniSettings::TIniSettings(const std::string& IniFilename) {
    std::string folder = GetProductFolder();
    FPath = IncludeTrailingPathDelimiter(folder) + IniFilename;
    FIniFile = std::make_unique<TIniFile>(FPath);
    ForceDirectories(folder);
}

// Defined here because unique_ptr needs the complete TIniFile to delete it.
TIniSettings::~TIniSettings() = default;

// Any integer except 0 is true. Text such as "true" is not an integer and gives the default.
bool TIniSettings::ReadBool(const std::string& Section, const std::string& KeyName, bool DefaultValue) {
    return ReadInteger(Section, KeyName, DefaultValue ? 1 : 0) != 0;
}

void TIniSettings::WriteBool(const std::string& Section, const std::string& KeyName, bool KeyValue) {
    WriteString(Section, KeyName, KeyValue ? "1" : "0");
}

TDateTime TIniSettings::ReadDate(const std::string& Section, const std::string& KeyName,
                                 TDateTime DefaultValue) {
    TDateTime value = DefaultValue;
    // Returns DefaultValue itself on failure, whatever the attempt left in value. The other
    // converting readers do the same.
    return TryStrToDate(ReadString(Section, KeyName, ""), value, FormatSettings()) ? value : DefaultValue;
}

void TIniSettings::WriteDate(const std::string& Section, const std::string& KeyName, TDateTime KeyValue) {
    // Written with the same FormatSettings() that ReadDate parses with. The two must change
    // together, or stored dates would stop reading back; this holds for the time and float pairs
    // too.
    WriteString(Section, KeyName, DateToStr(KeyValue, FormatSettings()));
}

TDateTime TIniSettings::ReadDateTime(const std::string& Section, const std::string& KeyName,
                                     TDateTime DefaultValue) {
    TDateTime value = DefaultValue;
    return TryStrToDateTime(ReadString(Section, KeyName, ""), value, FormatSettings()) ? value : DefaultValue;
}

void TIniSettings::WriteDateTime(const std::string& Section, const std::string& KeyName, TDateTime KeyValue) {
    WriteString(Section, KeyName, DateTimeToStr(KeyValue, FormatSettings()));
}

double TIniSettings::ReadFloat(const std::string& Section, const std::string& KeyName, double DefaultValue) {
    double value = DefaultValue;
    return TryStrToFloat(ReadString(Section, KeyName, ""), value, FormatSettings()) ? value : DefaultValue;
}

void TIniSettings::WriteFloat(const std::string& Section, const std::string& KeyName, double KeyValue) {
    WriteString(Section, KeyName, FloatToStr(KeyValue, FormatSettings()));
}

int32_t TIniSettings::ReadInteger(const std::string& Section, const std::string& KeyName,
                                  int32_t DefaultValue) {
    int32_t value = DefaultValue;
    return TryStrToInt(ReadString(Section, KeyName, ""), value) ? value : DefaultValue;
}

void TIniSettings::WriteInteger(const std::string& Section, const std::string& KeyName, int32_t KeyValue) {
    WriteString(Section, KeyName, std::to_string(KeyValue));
}

std::string TIniSettings::ReadString(const std::string& Section, const std::string& KeyName,
                                     const std::string& DefaultValue) {
    const std::string* value = FIniFile->Find(Section, KeyName);
    // The default stands in only for a missing key: an entry "key=" returns its empty text.
    return value ? *value : DefaultValue;
}

void TIniSettings::WriteString(const std::string& Section, const std::string& KeyName,
                               const std::string& KeyValue) {
    FIniFile->Write(Section, KeyName, KeyValue);
}

TDateTime TIniSettings::ReadTime(const std::string& Section, const std::string& KeyName,
                                 TDateTime DefaultValue) {
    TDateTime value = DefaultValue;
    return TryStrToTime(ReadString(Section, KeyName, ""), value, FormatSettings()) ? value : DefaultValue;
}

void TIniSettings::WriteTime(const std::string& Section, const std::string& KeyName, TDateTime KeyValue) {
    WriteString(Section, KeyName, TimeToStr(KeyValue, FormatSettings()));
}

void TIniSettings::DeleteKey(const std::string& Section, const std::string& Name) {
    FIniFile->DeleteKey(Section, Name);
}

void TIniSettings::EraseSection(const std::string& ASection) {
    FIniFile->EraseSection(ASection);
}

bool TIniSettings::SectionExists(const std::string& Section) {
    return FIniFile->SectionExists(Section);
}

// True for an entry with an empty value as well, which ReadString alone cannot tell from an empty
// default.
bool TIniSettings::ValueExists(const std::string& Section, const std::string& Name) {
    return FIniFile->Find(Section, Name) != nullptr;
}

} // namespace cb5
