// korvane-pack verify-repo: a repository folder walked as the updater walks
// the service, from a root alone, for one query.
#include "command.h"
#include "repositoryfolder.h"

#include "readerversion.h"
#include "trustrefresh.h"
#include "updatedefine.h"
#include "updatetargets.h"
#include "zq_xml.h"

#include <QFile>
#include <QMap>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxRootFileBytes = 512 * 1024;
constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

// "product=P,platform=X,language=L,version=V": each of the four once.
bool parseQuery(const QString& text, trust::ReplyQuery* query)
{
    QMap<QString, QString> pieces;
    for (const QString& piece : text.split(',')) {
        const int equals = piece.indexOf('=');
        if (equals <= 0 || pieces.contains(piece.left(equals)))
            return false;
        pieces.insert(piece.left(equals), piece.mid(equals + 1));
    }
    if (pieces.keys() != QStringList {"language", "platform", "product", "version"})
        return false;
    query->product = pieces["product"].toStdString();
    query->platform = pieces["platform"].toStdString();
    query->language = pieces["language"].toStdString();
    query->version = pieces["version"].toStdString();
    return true;
}

std::string attribute(const CXML_Element& element, const char* name)
{
    for (int i = 0; i < element.CountAttrs(); ++i) {
        CZQ_ByteString prefix;
        CZQ_ByteString local;
        CZQ_WideString value;
        element.GetAttrByIndex(i, prefix, local, value);
        if (local == name)
            return Comm::ws2qs(value).toStdString();
    }
    return std::string();
}

QString targetFile(const RepositoryFolder& repository, bool consistent, const std::string& path,
    const trust::TargetFile& target)
{
    const auto sha256 = target.hashes.find("sha256");
    if (consistent && sha256 != target.hashes.end())
        return repository.targetsPath(QString::fromStdString(trust::consistentTargetPath(path, sha256->second)));
    return repository.targetsPath(QString::fromStdString(path));
}

int refused(const QString& why)
{
    std::printf("refused: %s\n", why.toLocal8Bit().constData());
    return kExitFailure;
}

} // namespace

int runVerifyRepo(const QStringList& arguments)
{
    QStringList positional;
    QString queryText;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--query" && i + 1 < arguments.size())
            queryText = arguments[++i];
        else
            positional << arguments[i];
    }
    trust::ReplyQuery query;
    if (positional.size() != 2 || !parseQuery(queryText, &query))
        return usageOf("verify-repo");

    const RepositoryFolder repository(positional[0]);
    std::string root;
    QString message;
    if (!RepositoryFolder::readFile(positional[1], kMaxRootFileBytes, &root, &message))
        return fail("verify-repo", message);
    FolderFetcher fetcher(repository);
    MemoryStore store;
    trust::TrustRefresh refresh(root, store);
    trust::TrustError error;
    if (!refresh.refresh(int64_t(std::time(nullptr)), fetcher, &error))
        return refused(QString::fromStdString(error.text()));
    const trust::TrustedMetadataSet& trusted = *refresh.trusted();
    const trust::TargetsSigned& targets = trusted.targets()->content;
    const bool consistent = trusted.root().content.consistentSnapshot;
    std::printf("metadata: root version %lld, timestamp %lld, snapshot %lld, targets %lld (expires %s)\n",
        static_cast<long long>(trusted.root().content.version),
        static_cast<long long>(trusted.timestamp()->content.version),
        static_cast<long long>(trusted.snapshot()->content.version), static_cast<long long>(targets.version),
        trust::formatMetadataTime(targets.expires).c_str());

    const std::vector<std::string> replies = trust::replyTargetsFor(targets, query, compareReaderVersionsUtf8);
    if (replies.empty())
        return refused("no reply target answers this query");
    const std::string& replyPath = replies.front();
    std::string reply;
    if (!RepositoryFolder::readFile(targetFile(repository, consistent, replyPath, targets.targets.at(replyPath)),
            kMaxReplyBytes, &reply, &message))
        return refused(message);
    const trust::ReplyMatch match = trust::matchReply(targets, reply, query, compareReaderVersionsUtf8);
    if (match.check != trust::ReplyCheck::Valid)
        return refused(QString::fromStdString("the reply file of " + replyPath + " is not its target"));

    bool rootClosed = false;
    CXML_Element* document
        = CXML_Element::Parse(reply.data(), uint32_t(reply.size()), false, nullptr, nullptr, false, &rootClosed);
    if (!document || !rootClosed) {
        delete document;
        return refused(QString::fromStdString(replyPath + " is not a complete XML document"));
    }
    QStringList problems;
    int modules = 0;
    for (int i = 0; i < document->CountChildren(); ++i) {
        const CXML_Element* module = document->GetElement(uint32_t(i));
        if (!module)
            continue;
        ++modules;
        const std::string name = attribute(*module, "name");
        const std::string version = attribute(*module, "version");
        const std::string packagePath = attribute(*module, "target");
        const auto target = targets.targets.find(packagePath);
        trust::PackageCheck check = trust::PackageCheck::NoTarget;
        if (target != targets.targets.end()) {
            const QString file = targetFile(repository, consistent, packagePath, target->second);
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            check = fd < 0 ? trust::PackageCheck::Unreadable : trust::checkPackageTarget(targets, packagePath, fd);
            if (fd >= 0)
                ::close(fd);
        }
        const bool downgrade = trust::refusedAsDowngrade(name, version, query.version,
            target != targets.targets.end() ? &target->second : nullptr, compareReaderVersionsUtf8);
        std::printf("module %s %s: %s %s%s\n", name.c_str(), version.c_str(),
            packagePath.empty() ? "(no target)" : packagePath.c_str(), trust::packageCheckMeaning(check),
            downgrade ? ", refused as a downgrade" : "");
        if (check != trust::PackageCheck::Valid || downgrade)
            problems << QString::fromStdString(name);
    }
    delete document;
    if (!problems.isEmpty())
        return refused(QString("the module(s) %1 would not be installed").arg(problems.join(", ")));
    std::printf("valid: %s answers the query, %d module(s)%s\n", replyPath.c_str(), modules,
        replies.size() > 1 ? " (other reply targets answer it too; the service chooses)" : "");
    return kExitOk;
}
