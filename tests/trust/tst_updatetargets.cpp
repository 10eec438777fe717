#include "metadatawriter.h"
#include "readerversion.h"
#include "updatetargets.h"

#include <QTemporaryFile>
#include <QtTest>

using trust::JsonValue;

namespace {

const std::string kReply = "<addons><addon name=\"Korvane Reader\" version=\"2.0.0.1\"/></addons>\n";
const std::string kPackage = "package bytes";

trust::ReplyAudience readersOf1x()
{
    trust::ReplyAudience audience;
    audience.product = "KorvaneReader";
    audience.platform = "x86";
    audience.languages = {"en-US", "ja-JP"};
    audience.lowestVersion = "1.0.0.0";
    audience.highestVersion = "2.9.9.9";
    return audience;
}

trust::TargetFile targetOf(const std::string& bytes, const JsonValue& custom = {})
{
    trust::TargetFile target;
    target.length = int64_t(bytes.size());
    target.hashes["sha256"] = trust::sha256Hex(bytes);
    target.hashes["sha512"] = trust::sha512Hex(bytes);
    target.custom = custom;
    return target;
}

trust::ReplyQuery query(const std::string& version, const std::string& language = "en-US",
    const std::string& product = "KorvaneReader", const std::string& platform = "x86")
{
    return {product, platform, language, version};
}

} // namespace

Q_DECLARE_METATYPE(trust::ReplyQuery)
Q_DECLARE_METATYPE(trust::ReplyCheck)
Q_DECLARE_METATYPE(trust::PackageCheck)

// What the targets say of one run: the reply is taken only for the readers it
// was made for, a package only as its target, and the reader itself is never
// offered at or below the installed version unless the offer says it means it.
class TestUpdateTargets : public QObject
{
    Q_OBJECT

private slots:
    void reply_data()
    {
        QTest::addColumn<trust::ReplyQuery>("asked");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<trust::ReplyCheck>("check");
        QTest::addColumn<QString>("detail");

        const QByteArray reply = QByteArray::fromStdString(kReply);
        QTest::newRow("a reader of 1.x") << query("1.0.1.1234") << reply << trust::ReplyCheck::Valid << QString();
        QTest::newRow("the lowest version named") << query("1.0.0.0") << reply << trust::ReplyCheck::Valid << QString();
        QTest::newRow("the highest version named") << query("2.9.9.9") << reply << trust::ReplyCheck::Valid << QString();
        QTest::newRow("2.9 read as 2.9.9.9 by the version rule")
            << query("2.9") << reply << trust::ReplyCheck::Valid << QString();
        QTest::newRow("a reader of 3.x") << query("3.0.0.0") << reply << trust::ReplyCheck::OtherReaders
                                         << "installed versions";
        QTest::newRow("a reader older than the range")
            << query("0.9.0.0") << reply << trust::ReplyCheck::OtherReaders << "installed versions";
        QTest::newRow("another language") << query("2.0.0.0", "zh-CN") << reply << trust::ReplyCheck::OtherReaders
                                          << "language";
        QTest::newRow("another product") << query("2.0.0.0", "en-US", "KorvaneEditor") << reply
                                         << trust::ReplyCheck::OtherReaders << "product";
        QTest::newRow("another platform") << query("2.0.0.0", "en-US", "KorvaneReader", "x64") << reply
                                          << trust::ReplyCheck::OtherReaders << "platform";
        QTest::newRow("a reply no target has") << query("2.0.0.0") << QByteArray(reply).replace("2.0.0.1", "2.0.0.9")
                                               << trust::ReplyCheck::NoTarget << QString();
        QTest::newRow("a package served as the reply")
            << query("2.0.0.0") << QByteArray::fromStdString(kPackage) << trust::ReplyCheck::NoTarget << QString();
    }
    void reply()
    {
        QFETCH(trust::ReplyQuery, asked);
        QFETCH(QByteArray, served);
        QFETCH(trust::ReplyCheck, check);
        QFETCH(QString, detail);

        trust::TargetsSigned targets;
        targets.targets["replies/1x.xml"] = targetOf(kReply, trust::replyAudienceJson(readersOf1x()));
        targets.targets["packages/reader.fzip"] = targetOf(kPackage);
        const trust::ReplyMatch match
            = trust::matchReply(targets, served.toStdString(), asked, compareReaderVersionsUtf8);
        QCOMPARE(match.check, check);
        QVERIFY2(QString::fromStdString(match.detail).contains(detail), match.detail.c_str());
        if (check != trust::ReplyCheck::NoTarget)
            QCOMPARE(match.targetPath, std::string("replies/1x.xml"));
        QCOMPARE(trust::replyTargetsFor(targets, asked, compareReaderVersionsUtf8).size(),
            size_t(check == trust::ReplyCheck::OtherReaders ? 0 : 1));
    }

    // The same bytes made for two audiences answer both.
    void replyForTwoAudiences()
    {
        trust::TargetsSigned targets;
        trust::ReplyAudience japanese = readersOf1x();
        japanese.languages = {"ja-JP"};
        trust::ReplyAudience newer = readersOf1x();
        newer.lowestVersion = "3.0.0.0";
        newer.highestVersion = "3.9.9.9";
        targets.targets["replies/a.xml"] = targetOf(kReply, trust::replyAudienceJson(japanese));
        targets.targets["replies/b.xml"] = targetOf(kReply, trust::replyAudienceJson(newer));
        const trust::ReplyMatch match = trust::matchReply(targets, kReply, query("3.1.0.0"), compareReaderVersionsUtf8);
        QCOMPARE(match.check, trust::ReplyCheck::Valid);
        QCOMPARE(match.targetPath, std::string("replies/b.xml"));
    }

    void audienceForm_data()
    {
        QTest::addColumn<QByteArray>("custom");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("complete") << QByteArray(
            R"({"product":"P","platform":"x86","languages":["en-US"],"versions":["1","2"]})") << true;
        QTest::newRow("no languages") << QByteArray(
            R"({"product":"P","platform":"x86","languages":[],"versions":["1","2"]})") << false;
        QTest::newRow("one version") << QByteArray(
            R"({"product":"P","platform":"x86","languages":["en-US"],"versions":["1"]})") << false;
        QTest::newRow("a version that is a number") << QByteArray(
            R"({"product":"P","platform":"x86","languages":["en-US"],"versions":[1,2]})") << false;
        QTest::newRow("no product") << QByteArray(R"({"platform":"x86","languages":["en-US"],"versions":["1","2"]})")
                                    << false;
    }
    void audienceForm()
    {
        QFETCH(QByteArray, custom);
        QFETCH(bool, accepted);
        JsonValue value;
        std::string error;
        QVERIFY(trust::parseStrictJson(custom.toStdString(), &value, &error));
        trust::ReplyAudience audience;
        QCOMPARE(trust::readReplyAudience(value, &audience, &error), accepted);
    }

    void package_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<trust::PackageCheck>("check");
        const QByteArray package = QByteArray::fromStdString(kPackage);
        QTest::newRow("its target") << "packages/reader.fzip" << package << trust::PackageCheck::Valid;
        QTest::newRow("one byte changed") << "packages/reader.fzip" << QByteArray(package).replace(0, 1, "P")
                                          << trust::PackageCheck::Mismatch;
        QTest::newRow("one byte more") << "packages/reader.fzip" << package + "!" << trust::PackageCheck::Mismatch;
        QTest::newRow("one byte less") << "packages/reader.fzip" << package.left(package.size() - 1)
                                       << trust::PackageCheck::Mismatch;
        QTest::newRow("the reply's target named") << "replies/1x.xml" << package << trust::PackageCheck::Mismatch;
        QTest::newRow("no such target") << "packages/other.fzip" << package << trust::PackageCheck::NoTarget;
        // Checked by the SHA-512 listed; the SHA-256 beside it is not computed.
        QTest::newRow("its target with another SHA-256 beside its SHA-512")
            << "packages/sha256-differs.fzip" << package << trust::PackageCheck::Valid;
        QTest::newRow("a target of SHA-256 alone") << "packages/sha256-only.fzip" << package << trust::PackageCheck::Valid;
        QTest::newRow("a target of SHA-256 alone, one byte changed")
            << "packages/sha256-only.fzip" << QByteArray(package).replace(0, 1, "P") << trust::PackageCheck::Mismatch;
    }
    void package()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        QFETCH(trust::PackageCheck, check);
        trust::TargetsSigned targets;
        targets.targets["replies/1x.xml"] = targetOf(kReply, trust::replyAudienceJson(readersOf1x()));
        targets.targets["packages/reader.fzip"] = targetOf(kPackage);
        trust::TargetFile differs = targetOf(kPackage);
        differs.hashes["sha256"] = std::string(64, '0');
        targets.targets["packages/sha256-differs.fzip"] = differs;
        trust::TargetFile sha256Only = targetOf(kPackage);
        sha256Only.hashes.erase("sha512");
        targets.targets["packages/sha256-only.fzip"] = sha256Only;
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        QVERIFY(file.flush());
        // Read by position: where the descriptor stands does not matter.
        QVERIFY(file.seek(3));
        QCOMPARE(trust::checkPackageTarget(targets, path.toStdString(), int(file.handle())), check);
        QCOMPARE(file.pos(), qint64(3));
    }

    void downgrade_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a newer reader") << "Korvane Reader" << "3.0.0.1" << "3.0.0.0" << false << false;
        QTest::newRow("the installed version again") << "Korvane Reader" << "3.0.0.0" << "3.0.0.0" << false << true;
        QTest::newRow("an older reader") << "Korvane Reader" << "2.0.0.1" << "3.0.0.0" << false << true;
        QTest::newRow("an older reader, a deliberate rollback") << "Korvane Reader" << "2.0.0.1" << "3.0.0.0" << true
                                                                << false;
        QTest::newRow("a module at a lower version than the reader's")
            << "Dictionary_Pack" << "1.4" << "3.0.0.0" << false << false;
    }
    void downgrade()
    {
        QFETCH(QString, module);
        QFETCH(QString, offered);
        QFETCH(QString, installed);
        QFETCH(bool, rollback);
        QFETCH(bool, refused);
        JsonValue custom;
        if (rollback) {
            custom = JsonValue::object();
            custom.set("rollback", JsonValue::boolean(true));
        }
        const trust::TargetFile target = targetOf(kPackage, custom);
        QCOMPARE(trust::markedRollback(target), rollback);
        QCOMPARE(trust::refusedAsDowngrade(module.toStdString(), offered.toStdString(), installed.toStdString(),
                     &target, compareReaderVersionsUtf8),
            refused);
    }
};

QTEST_APPLESS_MAIN(TestUpdateTargets)
#include "tst_updatetargets.moc"
