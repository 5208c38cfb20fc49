/*
 * Turns QtKeychain's asynchronous jobs into blocking calls. Read, Write and Remove each build a
 * job, give it the account as key and pass it to Run, which starts it, spins a local event loop
 * until the job ends or the time-out strikes, and returns the result. No state outlives a call.
 */
#include "PasswordStore.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {
const QString Service = QStringLiteral("WEB levelküldő");

// Starts Job and waits for its end or the time-out; the job frees itself when it ends.
TSecretStore::TResult Run(QKeychain::Job* Job, bool NotFoundIsOk) {
    struct State {
        bool Done = false;
        TSecretStore::TResult Result;
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    Job->setAutoDelete(true);
    // With the fallback off, a desktop without a secret store gives an error instead of a
    // plain-text copy of the password.
    Job->setInsecureFallback(false);
    // The loop is also the connection's context object: a job that ends after the time-out finds
    // the connection gone and does not touch the destroyed loop.
    QObject::connect(Job, &QKeychain::Job::finished, &loop, [state, &loop, NotFoundIsOk](QKeychain::Job* J) {
        state->Done = true;
        if (J->error() == QKeychain::NoError) {
            state->Result.Ok = true;
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(J))
                state->Result.Password = read->textData();
        } else if (J->error() == QKeychain::EntryNotFound) {
            // Error stays empty here, so a caller tells "none stored" (not Ok, no Error) from a
            // store that failed.
            state->Result.Ok = NotFoundIsOk;
        } else {
            state->Result.Error =
                J->errorString().isEmpty() ? QStringLiteral("secret store error") : J->errorString();
        }
        loop.quit();
    });
    QTimer::singleShot(TKeychainStore::StoreTimeOut, &loop, &QEventLoop::quit);
    Job->start();
    // A job may end inside start(); its quit() would then come before exec() and be lost, and the
    // loop would wait out the whole time-out.
    if (!state->Done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!state->Done)
        state->Result.Error = QStringLiteral("the secret store did not answer in time");
    return state->Result;
}
} // namespace

TSecretStore::TResult TKeychainStore::Read(const QString& Account) {
    auto* job = new QKeychain::ReadPasswordJob(Service);
    job->setKey(Account);
    TResult result = Run(job, false);
    // "None stored" is not a failure of the store.
    if (!result.Ok && result.Error.isEmpty())
        result.Password.clear();
    return result;
}

TSecretStore::TResult TKeychainStore::Write(const QString& Account, const QString& Password) {
    auto* job = new QKeychain::WritePasswordJob(Service);
    job->setKey(Account);
    job->setTextData(Password);
    return Run(job, false);
}

TSecretStore::TResult TKeychainStore::Remove(const QString& Account) {
    auto* job = new QKeychain::DeletePasswordJob(Service);
    job->setKey(Account);
    // Nothing stored under the account counts as success: the entry is gone either way.
    return Run(job, true);
}
