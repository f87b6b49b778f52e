/*
 * Finds the installed application behind a window by indexing .desktop files and matching IDs or
 * window classes against them. Lookups go through refreshIfChanged, which rescans when a scanned
 * folder's time stamp or the number of existing folders differs from the last scan. scan walks the
 * folders in order of precedence, hands the text of accepted files to parse, and fills m_entries
 * with m_byId as its index. A rescan empties both, so a pointer returned by one lookup may dangle
 * after the next.
 */
#include "platform/linux/DesktopEntries.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace pocket::x11 {

namespace fs = std::filesystem;

namespace {

// Larger files are skipped unread; one of exactly 262144 bytes is still read.
constexpr std::uintmax_t maximumFileBytes = 256 * 1024;
// The applications folder itself is depth 0, so folders up to three levels below it are scanned.
constexpr int maximumFolderDepth = 3;

std::string envOr(const char* name, const std::string& fallback) {
    // A variable set to the empty string counts as unset, as the XDG base directory specification
    // asks.
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
    // Only ASCII letters are folded, whatever the C locale; bytes of multi-byte UTF-8 characters
    // pass through unchanged.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) {
        return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    });
    return text;
}

// Escapes of the "string" and "localestring" value types.
std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            // An unknown escape keeps its backslash, so \; stays \; in the result.
            out += '\\';
            out += value[i];
            break;
        }
    }
    return out;
}

bool validUtf8(const std::string& text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

// Appends the forms of one locale, most specific first, skipping those already in out.
// sr_RS.UTF-8@latin gives sr_RS@latin, sr_RS, sr@latin and sr. The C and POSIX locales add
// nothing, as they stand for untranslated text.
void addLocaleForms(const std::string& locale, std::vector<std::string>& out) {
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
        return;
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part in the match.
    std::string modifier;
    std::string base = locale;
    // The modifier is cut off first: erasing from the dot runs to the end of the string and would
    // take it along.
    if (auto at = base.find('@'); at != std::string::npos) {
        modifier = base.substr(at);
        base.erase(at);
    }
    if (auto dot = base.find('.'); dot != std::string::npos)
        base.erase(dot);
    // Without an underscore this is the whole base, and the repeated form is dropped below:
    // de.UTF-8 gives just de.
    const std::string language = base.substr(0, base.find('_'));
    std::vector<std::string> forms;
    if (!modifier.empty())
        forms.push_back(base + modifier);
    forms.push_back(base);
    if (!modifier.empty())
        forms.push_back(language + modifier);
    forms.push_back(language);
    for (auto& form : forms)
        if (!form.empty() && std::find(out.begin(), out.end(), form) == out.end())
            out.push_back(form);
}

} // namespace

DesktopEntries::DesktopEntries()
    : DesktopEntries(defaultApplicationFolders(), defaultLanguages()) {}

DesktopEntries::DesktopEntries(std::vector<fs::path> applicationFolders,
                               std::vector<std::string> languages)
    : m_folders(std::move(applicationFolders)), m_languages(std::move(languages)) {}

std::vector<fs::path> DesktopEntries::defaultApplicationFolders() {
    const std::string home = envOr("HOME", "");
    std::vector<fs::path> data;
    // With neither XDG_DATA_HOME nor HOME set there is no user folder, rather than one under the
    // root.
    const std::string dataHome = envOr("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
    if (!dataHome.empty())
        data.emplace_back(dataHome);
    if (!dataHome.empty())
        data.emplace_back(fs::path(dataHome) / "flatpak/exports/share");
    for (const auto& folder : split(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        data.emplace_back(folder);
    data.emplace_back("/var/lib/flatpak/exports/share");
    std::vector<fs::path> folders;
    for (const auto& folder : data) {
        // Relative entries are invalid in XDG_DATA_DIRS and would depend on the current folder.
        if (!folder.is_absolute())
            continue;
        // Normalized so that two spellings of one folder compare equal; the first occurrence keeps
        // its higher precedence.
        fs::path applications = (folder / "applications").lexically_normal();
        if (std::find(folders.begin(), folders.end(), applications) == folders.end())
            folders.push_back(std::move(applications));
    }
    return folders;
}

std::vector<std::string> DesktopEntries::defaultLanguages() {
    std::vector<std::string> languages;
    // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins. With only LANG=en_US.UTF-8 and
    // LANGUAGE=de:fr set, the result is de, fr, en_US, en.
    const std::string primary = envOr("LC_ALL", envOr("LC_MESSAGES", envOr("LANG", "")));
    // gettext ignores LANGUAGE when the locale is C.
    if (!primary.empty() && primary != "C" && primary != "POSIX")
        for (const auto& locale : split(envOr("LANGUAGE", ""), ':'))
            addLocaleForms(locale, languages);
    addLocaleForms(primary, languages);
    return languages;
}

std::optional<DesktopEntries::Entry>
DesktopEntries::parse(const std::string& id, const std::string& text,
                      const std::vector<std::string>& languages) {
    Entry entry{id, std::nullopt, std::nullopt};
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::optional<std::string> plainName;
    // A rank is an index into languages, lower being better; starting at the size means no
    // translation found yet.
    std::size_t bestRank = languages.size();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (sawMainGroup && inMainGroup)
                break; // the group ends; later groups are actions
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        // Trimmed before unescaping, so a space written as \s at either end of the value survives.
        std::string value = trim(line.substr(equals + 1));
        // Only this line is dropped; a valid Name elsewhere in the group can still be used.
        if (!validUtf8(value))
            continue;
        value = unescape(value);
        if (key == "Hidden" && value == "true")
            return std::nullopt;
        if (key == "StartupWMClass" && !value.empty())
            entry.startupWMClass = value;
        else if (key == "Name" && !value.empty())
            plainName = value;
        else if (key.rfind("Name[", 0) == 0 && key.back() == ']' && !value.empty()) {
            // Strips the five characters of Name[ and the closing bracket: Name[de] has 8
            // characters, so 2 are taken from position 5.
            const std::string locale = key.substr(5, key.size() - 6);
            const auto found = std::find(languages.begin(), languages.end(), locale);
            const auto rank = static_cast<std::size_t>(found - languages.begin());
            // Strictly lower, so of two lines for one locale the first is kept. With languages
            // de_AT, de, a Name[de] seen first gives way to a later Name[de_AT].
            if (found != languages.end() && rank < bestRank) {
                bestRank = rank;
                entry.name = value;
            }
        }
    }
    if (!sawMainGroup)
        return std::nullopt;
    if (!entry.name)
        entry.name = plainName;
    return entry;
}

std::size_t DesktopEntries::existingFolders() const {
    std::size_t existing = 0;
    for (const auto& folder : m_folders) {
        std::error_code error;
        existing += fs::is_directory(folder, error) ? 1 : 0;
    }
    return existing;
}

void DesktopEntries::refreshIfChanged() {
    if (m_scanned) {
        bool changed = false;
        for (const auto& [folder, stamp] : m_stamps) {
            // On an error the call below returns the minimum time, so a folder deleted since the
            // scan counts as changed.
            std::error_code error;
            if (fs::last_write_time(folder, error) != stamp) {
                changed = true;
                break;
            }
        }
        // A folder that was missing at the scan has no stamp; its appearance shows only in this
        // count.
        if (!changed && existingFolders() == m_existingFolders)
            return;
    }
    scan();
}

void DesktopEntries::scan() {
    m_scanned = true;
    m_stamps.clear();
    m_entries.clear();
    m_byId.clear();
    m_existingFolders = existingFolders();
    std::set<std::string> seen;
    for (const auto& folder : m_folders) {
        std::error_code error;
        if (!fs::is_directory(folder, error))
            continue;
        std::vector<std::pair<fs::path, int>> pending{{folder, 0}};
        while (!pending.empty()) {
            auto [dir, depth] = pending.back();
            pending.pop_back();
            // Stamped before the listing, so that a file added meanwhile leaves the folder newer
            // than its stamp and leads to another scan.
            m_stamps.emplace_back(dir, fs::last_write_time(dir, error));
            std::vector<fs::path> files;
            for (fs::directory_iterator it(dir, error), end; !error && it != end;
                 it.increment(error)) {
                const fs::path& path = it->path();
                std::error_code kind;
                // Symbolic links to folders are not followed: they could loop.
                if (it->is_directory(kind) && !it->is_symlink(kind)) {
                    if (depth < maximumFolderDepth)
                        pending.emplace_back(path, depth + 1);
                } else if (path.extension() == ".desktop" && it->is_regular_file(kind)) {
                    files.push_back(path);
                }
            }
            // Directory order is unspecified; sorting makes the order of the entries from this one
            // folder repeatable.
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                // Desktop-file ID: the path below applications/ with "/" turned into "-".
                std::string id = file.lexically_relative(folder).string();
                // kde/viewer.desktop below the applications folder becomes kde-viewer.desktop here
                // and kde-viewer after the next line, whose cut relies on the extension checked
                // above.
                std::replace(id.begin(), id.end(), '/', '-');
                id.erase(id.size() - std::string(".desktop").size());
                // The ID is claimed before the file is read or parsed, so a hidden, oversized or
                // unusable entry still masks those of later folders. This is how a user's
                // Hidden=true removes a system entry.
                if (!seen.insert(id).second)
                    continue; // a folder earlier in the list overrides this one
                std::error_code sizeError;
                const auto size = fs::file_size(file, sizeError);
                if (sizeError || size > maximumFileBytes)
                    continue;
                std::ifstream in(file, std::ios::binary);
                std::string text((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
                if (auto entry = parse(id, text, m_languages)) {
                    // An index rather than a pointer, since growing m_entries moves its elements.
                    m_byId[id] = m_entries.size();
                    m_entries.push_back(std::move(*entry));
                }
            }
        }
    }
}

const DesktopEntries::Entry* DesktopEntries::byId(const std::string& id) {
    refreshIfChanged();
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? nullptr : &m_entries[found->second];
}

const DesktopEntries::Entry* DesktopEntries::byWindowClass(const std::string& instance,
                                                           const std::string& windowClass) {
    refreshIfChanged();
    // All StartupWMClass values are tried before any ID, so an explicit match in a low-precedence
    // folder beats a file name match in a higher one. Empty arguments match nothing.
    for (const auto& entry : m_entries)
        if (entry.startupWMClass &&
            ((!windowClass.empty() && *entry.startupWMClass == windowClass) ||
             (!instance.empty() && *entry.startupWMClass == instance)))
            return &entry;
    const std::string lowerClass = lower(windowClass);
    const std::string lowerInstance = lower(instance);
    for (const auto& entry : m_entries) {
        const std::string lowerId = lower(entry.id);
        if ((!lowerClass.empty() && lowerId == lowerClass) ||
            (!lowerInstance.empty() && lowerId == lowerInstance))
            return &entry;
    }
    return nullptr;
}

const DesktopEntries::Entry* DesktopEntries::byFoldedWindowClass(const std::string& foldedClass) {
    if (foldedClass.empty())
        return nullptr;
    refreshIfChanged();
    const std::string wanted = lower(foldedClass);
    for (const auto& entry : m_entries)
        if (entry.startupWMClass && lower(*entry.startupWMClass) == wanted)
            return &entry;
    return nullptr;
}

} // namespace pocket::x11
