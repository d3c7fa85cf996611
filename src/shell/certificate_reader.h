// The certificate's state in words, worked out off the window's thread.
//
// Reading the state checks the certificate against the key and the pinned
// CA bundle, which takes a moment for a large bundle; the window asks and
// goes on, and stateRead() comes back on the window's thread. The reading
// thread lives as long as the reader, so its cache of the files' identity
// keeps a second look at unchanged files free.
#pragma once
#include "base/config.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CertificateReader : public QObject {
    Q_OBJECT
  public:
    explicit CertificateReader(QObject *parent = nullptr);
    // Waits for a reading under way.
    ~CertificateReader() override;

    // Reads the state for `cfg` (copied) soon; asks made meanwhile are
    // folded into one.
    void request(const rlv_config &cfg);

  signals:
    void stateRead(const QString &text);

  private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::unique_ptr<rlv_config> wanted_;
    bool stop_ = false;
    std::thread thread_;
};
