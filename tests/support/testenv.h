#ifndef TESTENV_H
#define TESTENV_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A throwaway per-user configuration directory: XDG_CONFIG_HOME points into a
// temporary folder for the fixture's lifetime, so the reader's settings file is
// one the test writes itself.
class TemporaryConfigHome
{
public:
    TemporaryConfigHome();
    ~TemporaryConfigHome();
    TemporaryConfigHome(const TemporaryConfigHome&) = delete;
    TemporaryConfigHome& operator=(const TemporaryConfigHome&) = delete;

    QString path() const { return dir.path(); }
    // Path of the reader's settings file below this directory.
    QString readerSettingsPath() const;
    // Writes the settings file verbatim, as the reader would leave it.
    void writeReaderSettingsFile(const QByteArray& iniText) const;
    // Stores one value through QSettings, exactly as the reader does.
    void setReaderValue(const QString& key, const QVariant& value) const;
    void removeReaderSettings() const;

private:
    QTemporaryDir dir;
    QByteArray previous;
    bool hadPrevious = false;
};

#endif
