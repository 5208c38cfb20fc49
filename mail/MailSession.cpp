/*
 * Ties one run's passwords to the store it owns and names the settings file.
 */
#include "MailSession.h"

#include "platform/core/StateFiles.h"

// FStore is declared before FPasswords, so FStore.get() already yields the moved-in pointer.
TMailSession::TMailSession(std::unique_ptr<TSecretStore> Store, std::string SettingsFile)
    : FStore(std::move(Store)), FPasswords(FStore.get()), FSettingsFile(std::move(SettingsFile)) {}

std::string TMailSession::SettingsFile() const {
    return FSettingsFile.empty() ? ProgramSettingsFile() : FSettingsFile;
}

std::string ProgramSettingsFile() {
    return StateFilePath("adat.ini", TStateKind::Config);
}
