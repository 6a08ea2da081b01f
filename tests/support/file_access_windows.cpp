/*
 * Reads, writes and judges the access lists of files, mostly by way of SDDL, the text form of a
 * security descriptor. read_access_list and write_access_list do the system calls; the probe, the
 * check of a file, the wider accesses and the creation defaults build on them. The user's own
 * entry is made from the SID in the process token, so the lists fit whoever runs the tests. Failed
 * reads and writes throw with the Windows error number.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/platform/windows_user.h"
#include "support/environment.h"
#include "support/file_access.h"

namespace fs = std::filesystem;

namespace snip::test {
namespace {

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());  // SIDs and SDDL are ASCII
}

// The SID of the user running the test, as its token names it.
std::vector<unsigned char> user_sid() {
    const std::vector<unsigned char> user = process_user(GetCurrentProcess());
    if (user.empty())
        throw std::runtime_error("the token's user can't be read");
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    // Sid points into the buffer `user`, which goes when this function returns, so the SID's bytes
    // are copied out.
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    // A SID that can't be converted still leaves a message readable. Inside an SDDL string the "?"
    // is no valid SID, so write_access_list would throw on it.
    if (!ConvertSidToStringSidW(sid, &text))
        return L"?";
    const LocalMemory hold(text);
    return text;
}

std::wstring user_sid_text() {
    std::vector<unsigned char> sid = user_sid();
    return sid_text(sid.data());
}

// dacl points into the block that memory holds, so it may be used only while this object lives. A
// null dacl means that the file has no access list, which is not the same as an empty one.
struct SecurityDescriptor {
    LocalMemory memory;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};

SecurityDescriptor read_access_list(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SecurityDescriptor read;
    const DWORD error =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &read.dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the access list of " + path.string() +
                                 ": Windows error " + std::to_string(error));
    // The descriptor is held from here on, and read.dacl, set by the call above, points inside it.
    read.memory.reset(descriptor);
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &read.control, &revision);
    return read;
}

std::string sddl_of(const SecurityDescriptor& descriptor) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.memory.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return "?";
    const LocalMemory hold(text);
    return narrow(text);
}

// Gives `path` the access list of `sddl` ("D:..."); `protect` keeps the folder's entries out.
void write_access_list(const fs::path& path, const std::wstring& sddl, bool protect) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        throw std::runtime_error("bad SDDL: " + narrow(sddl));
    // Holds the parsed descriptor until the function ends, because dacl points into it and
    // SetNamedSecurityInfoW still needs it.
    const LocalMemory hold(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The ACL taken from the descriptor doesn't carry the "P" of the SDDL text. Protection has to
    // be asked for here, and asking for the unprotected form lets the folder's inheritable entries
    // in again.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                              what, nullptr, nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("cannot set the access list " + narrow(sddl) + " on " +
                                 path.string() + ": Windows error " + std::to_string(error));
}

}  // namespace

std::string access_lists_unavailable() {
    // The probe runs on the first call and its answer is kept for the rest of the process,
    // including an answer that came from an exception inside the try block.
    static const std::string why = [] {
        const fs::path folder = make_temporary_folder("snip_access_list_");
        const fs::path file = folder / "probe";
        std::string found;
        try {
            // Only the file's existence matters, so the handle is closed at once. If the file
            // can't be made, write_access_list finds nothing to change and throws, and that
            // becomes the reason returned.
            CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            // A protected list with two entries: full access for the user, read access for the
            // built-in users group.
            const std::wstring given = L"D:P(A;;FA;;;" + user_sid_text() + L")(A;;FR;;;BU)";
            write_access_list(file, given, true);
            const SecurityDescriptor kept = read_access_list(file);
            // Both traits of the given list must survive: the protected flag and exactly two
            // entries. A list made up by the system from something else is told apart by these.
            if (!(kept.control & SE_DACL_PROTECTED) || !kept.dacl || kept.dacl->AceCount != 2)
                found = "files do not keep their access lists here: given " + narrow(given) +
                        ", read back " + sddl_of(kept);
        } catch (const std::exception& error) {
            found = error.what();
        }
        // The error_code overload keeps a failed clean-up from throwing and losing the answer.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return found;
    }();
    return why;
}

fs::perms private_mode() {
    using p = fs::perms;
    return p::owner_read | p::owner_write | p::group_read | p::group_write | p::others_read |
           p::others_write;
}

std::string access_beyond_the_user(const fs::path& file) {
    const SecurityDescriptor descriptor = read_access_list(file);
    // Windows grants everybody full access when there is no list. An empty list grants nothing; it
    // passes through the loop and is reported below because the user lacks full access.
    if (!descriptor.dacl)
        return "no access list: everybody may do everything";
    std::vector<unsigned char> user = user_sid();
    std::vector<std::string> beyond;
    // Reported even when no inherited entry is there yet, since the list is still open to them.
    if (!(descriptor.control & SE_DACL_PROTECTED))
        beyond.push_back("the folder's entries pass down");
    bool user_may_do_everything = false;
    for (DWORD i = 0; i < descriptor.dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(descriptor.dacl, i, &entry))
            return "an unreadable access list";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERITED_ACE)
            beyond.push_back("an entry from the folder");
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;  // never lets anybody in
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            beyond.push_back("an entry of type " + std::to_string(header->AceType));
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry itself, starting at SidStart, so the address of that
        // field is the SID.
        const PSID sid = &allowed->SidStart;
        if (EqualSid(sid, user.data())) {
            // One entry must hold all the bits of FILE_ALL_ACCESS; rights spread over several
            // entries are not added up.
            if ((allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
                user_may_do_everything = true;
            continue;
        }
        // An entry that lets everyone read, (A;;FR;;;WD), becomes "S-1-1-0 may 0x120089".
        std::ostringstream what;
        what << narrow(sid_text(sid)) << " may 0x" << std::hex << allowed->Mask;
        beyond.push_back(what.str());
    }
    if (!user_may_do_everything)
        beyond.push_back("the user may not do everything");
    if (beyond.empty())
        return {};
    std::string text;
    for (const std::string& one : beyond)
        text += one + "; ";
    return text + "access list " + sddl_of(descriptor);
}

std::vector<WiderAccess> wider_accesses() {
    // Each list starts with full access for the user, so only the added part differs. With protect
    // set and read access for everyone, the text is "D:P(A;;FA;;;<user's SID>)(A;;FR;;;WD)". The
    // SID is looked up when the change is applied, not when the table is built.
    const auto list = [](const char* name, std::wstring others, bool protect) {
        return WiderAccess{name, [others, protect](const fs::path& file) {
                               write_access_list(file,
                                                 L"D:" + std::wstring(protect ? L"P" : L"") +
                                                     L"(A;;FA;;;" + user_sid_text() + L")" + others,
                                                 protect);
                           }};
    };
    return {
        list("everyone may read", L"(A;;FR;;;WD)", true),
        list("everyone may read and change", L"(A;;FRFW;;;WD)", true),
        list("the users group may do everything", L"(A;;FA;;;BU)", true),
        list("the folder's entries pass down", L"", false),
        WiderAccess{"no access list at all",
                    [](const fs::path& file) {
                        // A null ACL together with DACL_SECURITY_INFORMATION removes the list,
                        // which opens the file to everybody. An empty ACL would shut everybody out
                        // instead.
                        const DWORD error = SetNamedSecurityInfoW(
                            const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr);
                        if (error != ERROR_SUCCESS)
                            throw std::runtime_error("cannot remove the access list of " +
                                                     file.string() + ": Windows error " +
                                                     std::to_string(error));
                    }},
    };
}

struct OpenCreationDefaults::Saved {
    fs::path folder;
    std::string sddl;
    bool protect = false;
};

OpenCreationDefaults::OpenCreationDefaults(const fs::path& folder)
    : saved_(std::make_unique<Saved>()) {
    // The old list must be read before the folder is changed. It is kept as text, since the
    // descriptor is released when the constructor ends.
    const SecurityDescriptor before = read_access_list(folder);
    saved_->folder = folder;
    saved_->sddl = sddl_of(before);
    saved_->protect = (before.control & SE_DACL_PROTECTED) != 0;
    // Everyone may do everything, and every file and folder made inside inherits that.
    write_access_list(folder, L"D:P(A;OICI;FA;;;WD)", true);
}

OpenCreationDefaults::~OpenCreationDefaults() {
    // Destructors are noexcept, so an exception that got out of here would end the whole test
    // process.
    try {
        write_access_list(saved_->folder, std::wstring(saved_->sddl.begin(), saved_->sddl.end()),
                          saved_->protect);
    } catch (const std::exception&) {
        // The folder is the test's own and goes with it.
    }
}

}  // namespace snip::test
