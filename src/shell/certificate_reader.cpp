/*
 * Runs one worker thread that turns a config into the certificate's state text. request() leaves a
 * copy in a single slot under the lock and wakes the worker, which takes it out and does the
 * reading with the lock released.
 */
#include "shell/certificate_reader.h"

#include "shell/enroll_job.h"

CertificateReader::CertificateReader(QObject *parent) : QObject(parent) {
    thread_ = std::thread([this] { run(); });
}

CertificateReader::~CertificateReader() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CertificateReader::request(const rlv_config &cfg) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Replaces a config not yet taken: three requests during one reading lead to one more
        // reading, for the last of them.
        wanted_ = std::make_unique<rlv_config>(cfg);
    }
    wake_.notify_one();
}

void CertificateReader::run() {
    for (;;) {
        std::unique_ptr<rlv_config> cfg;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stop_ || wanted_; });
            // Tested before the slot is emptied, so a request still waiting at destruction is
            // dropped.
            if (stop_) return;
            cfg = std::move(wanted_);
        }
        // Emitted from this thread: the receivers on the window's thread get
        // it queued.
        emit stateRead(EnrollJob::stateText(*cfg));
    }
}
