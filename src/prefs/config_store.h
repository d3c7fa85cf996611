// ConfigStore: stages edits of the configuration file and rewrites the file
// in place, changing only the values of the edited keys.
//
// The file is handled as bytes: comments, blank lines, the spelling and order
// of keys, unknown keys, indentation, tabs, CRLF line ends, text that is not
// UTF-8 and a missing final newline all come back exactly as they were. Keys
// the file does not carry yet are appended in a marked block at the end.
//
// A save never leaves half a file: the new text goes to a temporary file in
// the target's directory, is flushed to disk and renamed over the target, and
// the directory is flushed as well. The permission bits of the old file are
// kept, and a configuration path that is a symbolic link keeps the link: its
// target is rewritten. Any failure leaves the old file as it was and the
// values staged.
#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct rlv_config;

class ConfigStore {
  public:
    // `cfg` is the running configuration (read-only; null: every key reads
    // empty), `path` the configuration file the program was started with.
    explicit ConfigStore(const rlv_config *cfg = nullptr, const QString &path = QString());

    const QString &path() const { return path_; }
    const rlv_config *config() const { return cfg_; }

    // The staged value, or the running configuration's text form of the key.
    QString value(const QString &key) const;
    int intValue(const QString &key) const;
    bool boolValue(const QString &key) const;

    // Stages `text` unless it equals the running configuration's text form.
    void set(const QString &key, const QString &text);
    void setInt(const QString &key, int n);
    void setBool(const QString &key, bool on);

    QStringList pendingKeys() const { return pending_.keys(); }
    bool hasPending() const { return !pending_.isEmpty(); }

    // Writes the staged values into the file. On failure `error` gets a
    // translated sentence, the file is untouched and the values stay staged.
    bool save(QString *error);

    // The running configuration's text form of one key (empty for unknown
    // keys or without a configuration).
    static QString runningText(const rlv_config *cfg, const QString &key);
    // Byte offset where the comment of a raw line starts, or -1.
    static int commentStart(const QByteArray &line);
    // A value as it is written into the file (escaped, quoted when needed).
    static QByteArray formatValue(const QString &text);
    // The new file contents for `original` with `values` (lower-case keys)
    // written in.
    static QByteArray rewrite(const QByteArray &original, const QMap<QString, QString> &values);

  private:
    const rlv_config *cfg_ = nullptr;
    QString path_;
    QMap<QString, QString> pending_;
};

// Creates a commented configuration file at `path` (mode 0600) with every key
// of `cfg`, or of the built-in defaults when `cfg` is null. Never replaces an
// existing file. On failure `error` gets a translated sentence.
bool writeStarterConfig(const QString &path, const rlv_config *cfg, QString *error);
