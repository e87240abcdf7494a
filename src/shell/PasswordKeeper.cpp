#include "PasswordKeeper.h"

#include "common/Settings.h"
#include "common/WorkingFolder.h"

#include <system_error>

namespace tw {

namespace {

std::string KeyFor(const std::filesystem::path& root)
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(root), ec);
    if (ec)
        folder = std::filesystem::absolute(root).lexically_normal();
    return (folder / std::string(workfolder::kSettingsName)).string();
}

} // namespace

PasswordKeeper::PasswordKeeper(std::filesystem::path root, std::shared_ptr<CredentialStore> store,
                               std::function<void(const std::string&)> notice)
    : m_root(std::move(root)), m_store(std::move(store)), m_notice(std::move(notice)), m_key(KeyFor(m_root))
{
}

void PasswordKeeper::StoreMissing()
{
    if (m_storeMissing)
        return;
    m_storeMissing = true;
    if (m_notice)
        m_notice(kNoStoreNotice);
}

std::string PasswordKeeper::Load(const std::optional<std::string>& inFile)
{
    return Stored(inFile).value_or(std::string());
}

std::optional<std::string> PasswordKeeper::Stored(const std::optional<std::string>& inFile)
{
    if (!m_storeMissing) {
        const CredentialStore::Answer answer = m_store->Read(m_key, kWait);
        if (answer.status != CredentialStore::Status::Unavailable) {
            if (!inFile) {
                if (answer.status != CredentialStore::Status::Found)
                    return std::nullopt;
                m_stored = answer.value;
                return answer.value;
            }
            if (m_store->Write(m_key, *inFile, kWait)) {
                SettingsWriter(m_root).RemovePassword();
                m_stored = *inFile;
                return *inFile;
            }
        }
        StoreMissing();
    }
    if (m_runOnly)
        return *m_runOnly;
    // Left in the file until a store takes it, so nothing is lost.
    return inFile;
}

void PasswordKeeper::Save(const std::string& password)
{
    if (m_stored == password)
        return;
    if (!m_storeMissing && m_store->Write(m_key, password, kWait)) {
        m_runOnly.reset();
        m_stored = password;
        return;
    }
    StoreMissing();
    m_runOnly = password;
}

} // namespace tw
