#ifndef TUFJS_H
#define TUFJS_H

#include <QJsonObject>
#include <QString>

// tuf-js and @tufjs/models, the independent TUF implementation the trust
// metadata is held against, run by Debian's node: the scripts of
// tests/interop/tufjs/ with the packages scripts/setup installed (npm ci)
// into a cache folder named after the lock file's digest, or the folder the
// environment variable KORVANE_TUFJS_DIR names.
namespace TufJs {

QString folder();
// node on the PATH; empty when there is none.
QString node();
// Empty when node and the packages are there, else why not (for QSKIP).
QString unavailable();
// Runs a script of tests/interop/tufjs/ with the spec written to specFile;
// the JSON object of its last line of output, empty when there is none.
QJsonObject run(const QString& script, const QJsonObject& spec, const QString& specFile);

} // namespace TufJs

#endif
