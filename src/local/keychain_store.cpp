#include "local/keychain_store.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <functional>
#include <future>

namespace snip::local {
namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    std::string message;
    std::string text;  // read jobs only
};

using MakeJob = std::function<QKeychain::Job*()>;

QThread* g_job_thread = nullptr;

void stop_job_thread() {
    g_job_thread->quit();
    g_job_thread->wait(2000);
}

// An object living on the thread that runs every credential-store job of the process.
// QtKeychain queues jobs through an executor bound to the thread of the first job, so all jobs
// must start on one thread, and that thread must outlive every store object: it is started on
// first use and stopped only when the application object goes.
QObject* job_context() {
    static QObject* const context = [] {
        g_job_thread = new QThread;
        g_job_thread->setObjectName(QStringLiteral("credential store"));
        auto* object = new QObject;
        object->moveToThread(g_job_thread);
        g_job_thread->start();
        if (QCoreApplication::instance())
            qAddPostRoutine(stop_job_thread);
        return object;
    }();
    return context;
}

// Starts a job on the job thread and waits for its end, at most `wait`. A job that answers
// later finishes into a promise nobody reads any more; a late write still lands in the store,
// under its own user's key.
Result<JobOutcome> run_job(MakeJob make, const QString& key, std::chrono::milliseconds wait) {
    auto reply = std::make_shared<std::promise<JobOutcome>>();
    std::future<JobOutcome> answer = reply->get_future();
    QObject* context = job_context();
    const bool queued = QMetaObject::invokeMethod(
        context,
        [context, key, make = std::move(make), reply] {
            QKeychain::Job* job = make();
            job->setKey(key);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(
                job, &QKeychain::Job::finished, context, [reply](QKeychain::Job* done) {
                    JobOutcome outcome{done->error(), done->errorString().toStdString(), {}};
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                        outcome.text = read->textData().toStdString();
                    try {
                        reply->set_value(std::move(outcome));
                    } catch (const std::future_error&) {
                        // A second finished signal: the first answer stands.
                    }
                });
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued)
        return Failure{"the credential store's thread does not run"};
    if (answer.wait_for(wait) != std::future_status::ready) {
        return Failure{"the credential store did not answer within " +
                       std::to_string(wait.count()) + " ms"};
    }
    return answer.get();
}

}  // namespace

std::string keychain_key(const std::string& service, const std::string& user) {
    return service + "/" + user;
}

struct KeychainStore::Impl {
    QString service;
    std::chrono::milliseconds wait;

    QString key(const std::string& user) const {
        return QString::fromStdString(keychain_key(service.toStdString(), user));
    }
};

KeychainStore::KeychainStore(std::string service, std::chrono::milliseconds wait)
    : impl_(std::make_unique<Impl>(Impl{QString::fromStdString(service), wait})) {}

KeychainStore::~KeychainStore() = default;

Result<std::optional<std::string>> KeychainStore::read_password(const std::string& user) {
    const QString service = impl_->service;
    Result<JobOutcome> outcome =
        run_job([service] { return new QKeychain::ReadPasswordJob(service); }, impl_->key(user),
                impl_->wait);
    if (!outcome.ok())
        return Failure{outcome.error()};
    switch (outcome.value().error) {
        case QKeychain::NoError:
            return std::optional<std::string>(outcome.value().text);
        case QKeychain::EntryNotFound:
            return std::optional<std::string>();
        default:
            return Failure{outcome.value().message};
    }
}

Status KeychainStore::write_password(const std::string& user, const std::string& password) {
    const QString service = impl_->service;
    const QString text = QString::fromStdString(password);
    Result<JobOutcome> outcome = run_job(
        [service, text] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setTextData(text);
            return job;
        },
        impl_->key(user), impl_->wait);
    if (!outcome.ok())
        return Failure{outcome.error()};
    if (outcome.value().error != QKeychain::NoError)
        return Failure{outcome.value().message};
    return Done{};
}

}  // namespace snip::local
