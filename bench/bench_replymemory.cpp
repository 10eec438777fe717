// Command-line driver for bench/reply_memory.sh: the memory the updater's
// check of a stored update reply takes (reading the file, parsing it, the
// check of its bytes against a reply target and the records), for replies
// shaped to cost the most per byte.
//
//   bench_replymemory write SHAPE BYTES FILE   writes a reply of about BYTES
//   bench_replymemory check FILE               checks it as the updater does
//
// Shapes: tiny (one module: the process's own memory), empty (empty elements),
// deep (elements nested 998 deep, again and again), attributes (one start
// tag's attributes), module-attributes (modules of ten empty attributes),
// text (one text), value (one attribute value), texts (text between empty
// elements), modules (small modules), real (the fullest modules a service
// sends, 1,000 of them at about 2.5 MB). check prints
// "peak_rss_kib=<n> reply_bytes=<n> offered=<n>", the peak resident size of
// the whole process as the kernel counts it.
#include "creadermodulemanager.h"
#include "trustcrypto.h"
#include "updatetargets.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray filled(const QByteArray& head, const QByteArray& unit, const QByteArray& tail, qint64 bytes)
{
    const qint64 count = (bytes - head.size() - tail.size()) / unit.size();
    return head + unit.repeated(int(count > 0 ? count : 1)) + tail;
}

QByteArray realReply()
{
    QByteArray reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons product=\"Korvane Reader\">\n";
    QByteArray description;
    while (description.size() < 2000)
        description += "Faster rendering, caf\xC3\xA9 na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 &amp; fixes. ";
    for (int i = 0; i < 1000; ++i) {
        const QByteArray n = QByteArray::number(i);
        reply += "  <addon name=\"Module " + n + "\" title=\"Module " + n + " update\" version=\"12.1." + n
            + ".1200\" size=\"" + QByteArray::number(100000 + i) + "B\" description=\"" + description + n
            + "\" url=\"http://updates.example/packages/module-" + n + ".fzip\" regkey=\"Software\\Korvane\\"
            + n
            + "\" level=\"1\" result=\"true\" module_type=\"plugin\" plugin=\"true\" isnew=\"false\" "
              "iscommon=\"false\" parent=\"Korvane Reader\" update_mode=\"1\" isInternalService=\"FALSE\" "
              "VantorelStandard=\"FALSE\" forcedUpgrade=\"false\" SilentInstall=\"false\" signature=\""
            + QByteArray(86, 'A') + "==\"/>\n";
    }
    return reply + "</addons>\n";
}

bool shapeOf(const std::string& shape, qint64 bytes, QByteArray* reply)
{
    if (shape == "tiny") {
        *reply = "<r><m result='true' name='A'/></r>";
    } else if (shape == "empty") {
        *reply = filled("<r>", "<a/>", "</r>", bytes);
    } else if (shape == "deep") {
        *reply = filled(
            "<r>", QByteArray("<a>").repeated(998) + QByteArray("</a>").repeated(998), "</r>", bytes);
    } else if (shape == "attributes") {
        QByteArray tag = "<r";
        for (qint64 i = 0; tag.size() + 16 < bytes; ++i)
            tag += " a" + QByteArray::number(i, 36) + "=''";
        *reply = tag + "/>";
    } else if (shape == "module-attributes") {
        *reply = filled("<r>", "<m a='' b='' c='' d='' e='' f='' g='' h='' i='' j=''/>", "</r>", bytes);
    } else if (shape == "text") {
        *reply = filled("<r>", "x", "</r>", bytes);
    } else if (shape == "value") {
        *reply = filled("<r><m result='true' name='", "x", "'/></r>", bytes);
    } else if (shape == "texts") {
        *reply = filled("<r>", "x<a/>", "</r>", bytes);
    } else if (shape == "modules") {
        *reply = filled("<r>", "<m result='true' name='M'/>", "</r>", bytes);
    } else if (shape == "real") {
        *reply = realReply();
    } else {
        return false;
    }
    return true;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s write SHAPE BYTES FILE | %s check FILE\n", program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        QByteArray reply;
        if (!shapeOf(argv[2], std::atoll(argv[3]), &reply))
            return usage(argv[0]);
        QFile file(QString::fromLocal8Bit(argv[4]));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(reply) != reply.size())
            return 1;
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "check") != 0)
        return usage(argv[0]);
    // Nothing of the user's state is touched.
    char state[] = "/tmp/bench-replymemory-XXXXXX";
    if (!::mkdtemp(state) || ::setenv("XDG_STATE_HOME", state, 1) != 0)
        return 1;
    const QString path = QString::fromLocal8Bit(argv[2]);
    qint64 offered = 0;
    {
        CReaderModuleManager manager("Update List", nullptr);
        // The reply is a target for every reader of the trusted targets, as
        // a refresh would have found it; its digest is taken before the check.
        auto targets = std::make_shared<trust::TargetsSigned>();
        trust::TargetFile& target = targets->targets["replies/feed.xml"];
        {
            // Read and let go before the check, which reads the file itself.
            QFile reply(path);
            if (!reply.open(QIODevice::ReadOnly))
                return 1;
            const QByteArray bytes = reply.readAll();
            target.length = bytes.size();
            target.hashes["sha512"] = trust::sha512Hex(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
        trust::ReplyAudience everyone;
        everyone.platform = "x86";
        everyone.languages = {"en-US"};
        everyone.lowestVersion = "0.0.0.0";
        everyone.highestVersion = "99999.99999.99999.99999";
        target.custom = trust::replyAudienceJson(everyone);
        manager.setTrustedTargets(targets);
        manager.OnPaserModuleInfo(path);
        offered = manager.offeredModules.size();
    }
    ::rmdir(state);
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kib=%ld reply_bytes=%lld offered=%lld\n", usage.ru_maxrss,
        static_cast<long long>(QFileInfo(path).size()), static_cast<long long>(offered));
    return 0;
}
