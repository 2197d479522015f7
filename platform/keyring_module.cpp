/*
 * Carries out single keyring operations with QtKeychain and makes its asynchronous jobs look like
 * blocking calls. Each exported function creates a job, sets its key and lets RunJob spin a local
 * event loop until the job finishes or the wait runs out. StatusOf then turns the job's error into
 * the status that is returned as an int. The functions have C linkage so that they can be looked
 * up by their plain names.
 */
#include "platform/keyring_module.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include "platform/keyring.h"

namespace {

const QString kService = QStringLiteral("Quillet");
constexpr int kKeyringWaitMs = 15000;

// Runs a job to its end, or until the wait runs out (the job is then left to delete
// itself when it ends).
bool RunJob(QKeychain::Job* job) {
    QEventLoop loop;
    bool done = false;
    // With the loop as context object, the connection ends when the loop is destroyed. A job that
    // finishes after the timeout therefore cannot write to done, which is gone by then.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(). Its quit() would then come before exec() and have no
    // effect, and the loop would run on until the timer fired.
    if (!done) loop.exec();
    return done;
}

quillet::KeyringStatus StatusOf(const QKeychain::Job& job, QString* error) {
    switch (job.error()) {
        case QKeychain::NoError:
            return quillet::KeyringStatus::Ok;
        case QKeychain::EntryNotFound:
            *error = job.errorString();
            return quillet::KeyringStatus::NotFound;
        default:
            *error = job.errorString();
            return quillet::KeyringStatus::Unavailable;
    }
}

}  // namespace

extern "C" {

int quillet_keyring_store(const QString* key, QString* password, QString* error) {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(*key);
    job->setTextData(*password);
    // Without a usable keyring the job must fail instead of falling back to plain-text storage.
    job->setInsecureFallback(false);
    if (!RunJob(job)) {
        *error = QStringLiteral("timeout");
        return static_cast<int>(quillet::KeyringStatus::Unavailable);
    }
    // The finished job can still be read here, because its self-deletion is deferred to the event
    // loop.
    return static_cast<int>(StatusOf(*job, error));
}

int quillet_keyring_read(const QString* key, QString* password, QString* error) {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(*key);
    job->setInsecureFallback(false);
    if (!RunJob(job)) {
        *error = QStringLiteral("timeout");
        return static_cast<int>(quillet::KeyringStatus::Unavailable);
    }
    const quillet::KeyringStatus status = StatusOf(*job, error);
    // *password keeps its former value on any other status.
    if (status == quillet::KeyringStatus::Ok) *password = job->textData();
    return static_cast<int>(status);
}

int quillet_keyring_delete(const QString* key, QString*, QString* error) {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(*key);
    job->setInsecureFallback(false);
    if (!RunJob(job)) {
        *error = QStringLiteral("timeout");
        return static_cast<int>(quillet::KeyringStatus::Unavailable);
    }
    return static_cast<int>(StatusOf(*job, error));
}

}  // extern "C"
