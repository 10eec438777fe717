#include "fzipformat.h"
#include "packagesigningkey.h"
#include "trustcrypto.h"
#include "testpackage.h"
#include "zqfzip.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

Q_DECLARE_METATYPE(FileTree)

namespace {

// The outcome of one pack() call. The exit code stays -1, which no test expects, when the tool did
// not start, ran out of time or crashed.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Replaces any existing file. A short write counts as failure, as does a file that cannot be
// opened, for example because its folder is missing.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file gives an empty array, the same as an empty file, so callers need a later
// check on the contents to tell the two apart.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The member names of a tree as create stores them: directories end with '/'.
QStringList memberNames(const FileTree& tree)
{
    QStringList names;
    // The value "<dir>" marks a directory in a FileTree. The key "share/doc" with that value
    // becomes "share/doc/", while a file's key is taken unchanged.
    for (auto it = tree.begin(); it != tree.end(); ++it)
        names << (it.value() == "<dir>" ? it.key() + "/" : it.key());
    // listedNames() sorts the same way, so comparing the two lists checks the set of names and not
    // the order in the table.
    names.sort();
    return names;
}

// The names of the member lines of list's output.
QStringList listedNames(const QByteArray& listing)
{
    QStringList names;
    bool inTable = false;
    for (const QByteArray& line : listing.split('\n')) {
        // A member line has the size right-aligned in 12 columns, then two spaces, so the name
        // starts at byte 14. The length test also drops the empty piece after the last newline.
        // The cut is made on bytes before decoding, which keeps names with multi-byte letters
        // whole.
        if (inTable && line.size() > 14)
            names << QString::fromUtf8(line.mid(14));
        else if (line.endsWith("size  name"))
            inTable = true;
    }
    names.sort();
    return names;
}

} // namespace

// Runs the built tool as release engineers do.
class TestKorvanePack : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // The folder of the current row, set by init(). Tests put their sources, packages and
    // extracted trees below it.
    QString work;

    // Runs the tool to its end and collects both streams. An empty workingDirectory leaves the
    // child in the test's own directory, so relative arguments need one to be given.
    static Run pack(const QStringList& arguments, const QByteArray& input = QByteArray(),
        const QString& workingDirectory = QString())
    {
        QProcess process;
        if (!workingDirectory.isEmpty())
            process.setWorkingDirectory(workingDirectory);
        process.start(KORVANE_BINARY_DIR "/tools/korvane-pack/korvane-pack", arguments);
        Run run;
        if (!process.waitForStarted())
            return run;
        process.write(input);
        // Gives the tool end-of-file on its standard input. Without this, a command that reads its
        // input would wait until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(120000)) {
            // After two minutes the tool is stopped and waited for, so no child is left when the
            // QProcess goes away. The output so far is dropped and the caller sees -1.
            process.kill();
            process.waitForFinished();
            return run;
        }
        // After a crash exitCode() has no meaning, so a crash is turned into -1 and cannot pass
        // for an expected 0 or 1.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // A tree with nested and empty directories, empty and binary files, and
    // names with spaces and non-ASCII letters.
    QString makeTree(const QString& root)
    {
        QDir().mkpath(root + "/bin");
        QDir().mkpath(root + "/share/doc/empty dir");
        QDir().mkpath(root + "/Ünïcödé");
        writeFile(root + "/Setup.xml", "<Setup><file name=\"bin/install.run\" iscommon=\"true\"/></Setup>");
        writeFile(root + "/bin/install.run", "#!/bin/sh\necho installed\n");
        writeFile(root + "/share/doc/READ ME.txt", QByteArray("Korvane Reader\n").repeated(1000));
        writeFile(root + "/share/empty", "");
        // 1536 * 1024 is 1572864 bytes, the size roundTrip() looks for in the listing.
        writeFile(root + "/Ünïcödé/blob.bin", randomTestBytes(1536 * 1024, 5));
        writeFile(root + "/.hidden", "dot");
        return root;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // The child processes inherit this variable, so temporary files of programs that honour
        // TMPDIR land inside tmp and are removed with it.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        QVERIFY(QFile::exists(KORVANE_BINARY_DIR "/tools/korvane-pack/korvane-pack"));
    }

    void init()
    {
        // The counter outlives the single call, giving run1, run2 and so on. Tests that compare
        // the complete file list of work rely on starting with an empty folder.
        static int run = 0;
        work = tmp.path() + "/run" + QString::number(++run);
        QVERIFY(QDir().mkpath(work));
    }

    void roundTrip_data()
    {
        // An empty preset means that the option is left off the command line, which exercises the
        // tool's own default.
        QTest::addColumn<QString>("preset");
        QTest::newRow("default preset") << QString();
        QTest::newRow("preset 0") << "0";
        QTest::newRow("preset 9") << "9";
    }

    void roundTrip()
    {
        QFETCH(QString, preset);
        const QString source = makeTree(work + "/source");
        const QString package = work + "/package.fzip";
        QStringList create = {"create", source, package};
        if (!preset.isEmpty())
            create = QStringList {"create", "--preset", preset, source, package};
        Run run = pack(create);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // No partial file stays beside the package.
        QCOMPARE(QDir(work).entryList(QDir::Files), QStringList {"package.fzip"});

        run = pack({"list", package});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.out.contains("checksum  ok"));
        // makeTree() yields five directories (bin, share, share/doc, share/doc/empty dir, Ünïcödé)
        // and six files, eleven members in total. Adding an entry there changes this number.
        QVERIFY(run.out.contains("members   11\n"));
        const QByteArray listing = run.out;
        // Directory entries come first, parents before children.
        QVERIFY(listing.indexOf(" share/\n") < listing.indexOf(" share/doc/\n"));
        // In plain byte order ".hidden" would come before "share/...", so finding it after an
        // empty directory shows that directories are listed ahead of files.
        QVERIFY(listing.indexOf(" share/doc/empty dir/\n") < listing.indexOf(" .hidden\n"));
        // Five spaces and seven digits fill the 12-column size field, and two more spaces lead to
        // the name. listedNames() depends on the same layout.
        QVERIFY(listing.contains("     1572864  " + QString("Ünïcödé/blob.bin").toUtf8() + "\n"));
        QVERIFY(listing.contains("           0  share/empty\n"));

        const QString destination = work + "/extracted";
        run = pack({"extract", package, destination});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The trees are compared as a whole, which also covers the empty directory and the empty
        // file.
        QCOMPARE(readFileTree(destination), readFileTree(source));
    }

    // Member names are relative to the folder however it is written on the
    // command line: the updater must find Setup.xml and the scripts at the top
    // of what it unpacks.
    void createNamesRelativeToTheFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("workingDirectory");
        // The tree lies in x/srcA below the run's folder; "@" stands for that
        // run folder.
        QTest::newRow("relative") << QString("srcA") << QString("@/x");
        QTest::newRow("relative with a trailing slash") << QString("srcA/") << QString("@/x");
        QTest::newRow("dot-slash prefix") << QString("./srcA") << QString("@/x");
        QTest::newRow("two levels") << QString("x/srcA") << QString("@");
        // From the run's y folder, "../x/srcA" leads back to the same tree, so the names must not
        // keep any part of "../x/".
        QTest::newRow("through the parent") << QString("../x/srcA") << QString("@/y");
        QTest::newRow("double slashes inside") << QString(".//x//srcA//") << QString("@");
        // Here the working directory is the packed folder itself, so the argument holds no folder
        // name that could be stripped.
        QTest::newRow("dot") << QString(".") << QString("@/x/srcA");
        QTest::newRow("dot-slash") << QString("./") << QString("@/x/srcA");
        QTest::newRow("absolute") << QString("@/x/srcA") << QString("@/y");
        QTest::newRow("absolute with double slashes") << QString("@//x//srcA/") << QString("@/y");
    }

    void createNamesRelativeToTheFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, workingDirectory);
        folder.replace("@", work);
        workingDirectory.replace("@", work);
        const QString source = makeTree(work + "/x/srcA");
        // Some rows use y as the working directory, and the tool could not be started in a folder
        // that does not exist.
        QVERIFY(QDir().mkpath(work + "/y"));
        // The expected names come from the absolute path, so they are the same for each spelling
        // of the folder.
        const FileTree tree = readFileTree(source);
        const QString package = work + "/package.fzip";
        // The package path is absolute, so the package lands in work whatever the working
        // directory is.
        Run run = pack({"create", folder, package}, QByteArray(), workingDirectory);
        QVERIFY2(run.exitCode == 0, run.err.constData());

        run = pack({"list", package});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(listedNames(run.out), memberNames(tree));

        // The updater's own extraction gives back the same tree.
        QString packagePath = package;
        QString destination = work + "/extracted";
        QCOMPARE(CZQ_Fzip().Unzip2(packagePath, destination), 1);
        QCOMPARE(readFileTree(destination), tree);
    }

    void createInsideTheFolderItPacks()
    {
        const QString source = work + "/source";
        QVERIFY(QDir().mkpath(source));
        QVERIFY(writeFile(source + "/a", "1"));
        const QString package = source + "/self.fzip";
        // The second round finds the package of the first one already in the folder. Were it
        // packed too, the count below would be 2 instead of 1.
        for (int round = 0; round < 2; ++round) {
            const Run run = pack({"create", source, package});
            QVERIFY2(run.exitCode == 0, run.err.constData());
        }
        const Run run = pack({"list", package});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("members   1\n"));
        QVERIFY(!run.out.contains("self.fzip"));
    }

    // xz is an independent LZMA-alone decoder: the section korvane-pack writes
    // must decode there to the members' contents in table order.
    void sectionDecodesWithXz()
    {
        const QString source = work + "/source";
        QDir().mkpath(source + "/d");
        const QByteArray a = randomTestBytes(100000, 1);
        const QByteArray b = QByteArray("b").repeated(300000);
        writeFile(source + "/a", a);
        writeFile(source + "/d/b", b);
        const QString package = work + "/package.fzip";
        QCOMPARE(pack({"create", source, package}).exitCode, 0);

        const QByteArray bytes = readFile(package);
        // The section's length is stored as a little-endian 32-bit number at byte 16, and the
        // section itself starts at byte 28. Both offsets must follow the format if it changes.
        const uint32_t length = fzip::getLe32(reinterpret_cast<const unsigned char*>(bytes.constData()) + 16);
        QProcess xz;
        xz.start("xz", {"--format=lzma", "-d", "-c"});
        QVERIFY(xz.waitForStarted());
        xz.write(bytes.mid(28, int(length)));
        xz.closeWriteChannel();
        QVERIFY(xz.waitForFinished(60000));
        QCOMPARE(xz.exitCode(), 0);
        // The section is one stream of file contents joined together: "a" precedes "d/b" in the
        // table, and the directory "d" adds no bytes.
        QCOMPARE(xz.readAllStandardOutput(), a + b);
    }

    void extractExitStatus_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        const QByteArray good = TestPackage().addFile("a", "1").build();
        QByteArray corrupt = good;
        // Byte 30 lies just behind the 28 bytes in front of the section, so the flipped bit
        // damages the body and the checksum has to notice it.
        corrupt[30] = char(corrupt[30] ^ 1);
        QTest::newRow("extracted") << good << 0 << QByteArray();
        QTest::newRow("name rejected") << TestPackage().addFile("../a", "1").build() << 1
                                       << QByteArray("result 0: a member's file could not be created");
        QTest::newRow("not a package")
            << QByteArray("plain text, not a package") << 1 << QByteArray("result -1: not a package");
        QTest::newRow("checksum") << corrupt << 1 << QByteArray("result -2: the body's checksum differs");
        // The result must be -4 and not -2, so this row reaches the decoding step instead of
        // stopping at the checksum.
        QTest::newRow("section") << TestPackage().addFile("a", "1").setSectionLength(1).build() << 1
                                 << QByteArray("result -4: the compressed section or the member table");
    }

    void extractExitStatus()
    {
        QFETCH(QByteArray, package);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        const QString path = work + "/package.fzip";
        QVERIFY(writeFile(path, package));
        const Run run = pack({"extract", path, work + "/out"});
        // The failing rows share exit code 1, so only the result number in the message tells the
        // causes apart.
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), run.err.constData());
    }

    void extractMissingPackage()
    {
        const Run run = pack({"extract", work + "/missing.fzip", work + "/out"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("result -3: the package cannot be opened"), run.err.constData());
    }

    void listFlagsBrokenPackages_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QByteArray>("message");
        QByteArray corrupt = TestPackage().addFile("a", "1").build();
        corrupt[35] = char(corrupt[35] ^ 1);
        QTest::newRow("checksum") << corrupt << QByteArray("checksum does not match");
        QTest::newRow("rejected name")
            << TestPackage().addFile("..\\x", "1").build() << QByteArray("stops at a rejected member");
        // The package holds one member but its count says two, so the table runs out while a
        // second entry is still due.
        QTest::newRow("table cut") << TestPackage().addFile("a", "1").setCount(2).build()
                                   << QByteArray("ends before its count");
        // Forty bytes reach past the 28 in front of a section, unlike the 25-byte text in
        // extractExitStatus_data(), so this covers a longer input that is no package.
        QTest::newRow("not a package") << QByteArray(40, 'x') << QByteArray("not a package");
    }

    void listFlagsBrokenPackages()
    {
        QFETCH(QByteArray, package);
        QFETCH(QByteArray, message);
        const QString path = work + "/package.fzip";
        QVERIFY(writeFile(path, package));
        const Run run = pack({"list", path});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), run.err.constData());
    }

    void createRefusesWhatTheFormatCannotCarry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("symbolic link") << "link" << QByteArray("symbolic links cannot be packed");
        QTest::newRow("backslash") << "backslash" << QByteArray("names with a backslash");
        QTest::newRow("long name") << "long" << QByteArray("name longer than 255 bytes");
        QTest::newRow("not a directory") << "file" << QByteArray("is not a directory");
    }

    void createRefusesWhatTheFormatCannotCarry()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, message);
        QString source = work + "/source";
        QVERIFY(QDir().mkpath(source));
        // An ordinary file that can be packed, so in the link, backslash and long rows the refusal
        // must come from the entry added next to it.
        writeFile(source + "/plain", "x");
        if (kind == "link")
            QVERIFY(QFile::link(source + "/plain", source + "/link"));
        else if (kind == "backslash")
            QVERIFY(writeFile(source + "/a\\b", "x"));
        else if (kind == "long")
            QVERIFY(QDir().mkpath(source + "/" + QString(200, 'd') + "/" + QString(60, 'f')));
        else
            source += "/plain";
        const QString package = work + "/package.fzip";
        const Run run = pack({"create", source, package});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), run.err.constData());
        QVERIFY(!QFile::exists(package));
        // A refused create must leave nothing behind in work, neither the package nor a partial
        // file under another name.
        QCOMPARE(QDir(work).entryList(QDir::Files), QStringList());
    }

    // keygen's key pair: the secret key in a file of the user alone, never
    // printed; what it signs verifies under the public key it printed, as the
    // trust metadata's signatures are checked.
    void keygen()
    {
        const QString keyFile = work + "/release.key";
        Run run = pack({"keygen", keyFile});
        QCOMPARE(run.exitCode, 0);
        const QString publicKey = QString::fromLatin1(run.out.trimmed());
        QCOMPARE(publicKey.size(), 44);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // The secret key is in the file and nowhere in the output.
        const QByteArray secret = readFile(keyFile).split('\n').value(1);
        QVERIFY(secret.size() > 80);
        QVERIFY(!run.out.contains(secret) && !run.err.contains(secret));
        QVERIFY(!run.out.contains(secret.left(20)) && !run.err.contains(secret.left(20)));

        std::unique_ptr<PackageSigningKey> key(PackageSigningKey::readSecretKeyFile(keyFile, nullptr));
        QVERIFY(key);
        QCOMPARE(key->publicKeyBase64(), publicKey);
        const QByteArray message = "{\"_type\":\"timestamp\"}";
        const QByteArray signature = key->signMessage(message);
        trust::Ed25519PublicKey printed;
        const QByteArray printedBytes = QByteArray::fromBase64(publicKey.toLatin1());
        QCOMPARE(printedBytes.size(), int(printed.size()));
        std::copy(printedBytes.begin(), printedBytes.end(), printed.begin());
        trust::Ed25519Signature made;
        QCOMPARE(signature.size(), int(made.size()));
        std::copy(signature.begin(), signature.end(), made.begin());
        QVERIFY(trust::ed25519Verify(printed, made, message.toStdString()));
        QVERIFY(!trust::ed25519Verify(printed, made, "{\"_type\":\"snapshot\"}"));

        // keygen never replaces a key.
        run = pack({"keygen", keyFile});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(readFile(keyFile).split('\n').value(1), secret);
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no arguments") << QStringList() << 2 << QByteArray("usage: korvane-pack COMMAND");
        QTest::newRow("unknown command") << QStringList {"pack"} << 2 << QByteArray("unknown command 'pack'");
        QTest::newRow("help") << QStringList {"--help"} << 0
                              << QByteArray("korvane-pack verify-repo REPO ROOT --query");
        QTest::newRow("command help")
            << QStringList {"keygen", "--help"} << 0 << QByteArray("usage: korvane-pack keygen KEYFILE");
        // Package signatures and the signed feed gave way to the trust metadata.
        QTest::newRow("sign is gone") << QStringList {"sign", "a", "b"} << 2 << QByteArray("unknown command 'sign'");
        QTest::newRow("verify is gone")
            << QStringList {"verify", "a", "b", "c"} << 2 << QByteArray("unknown command 'verify'");
        QTest::newRow("feed is gone") << QStringList {"feed", "a", "b", "c"} << 2 << QByteArray("unknown command 'feed'");
        QTest::newRow("verify-feed is gone")
            << QStringList {"verify-feed", "a", "b"} << 2 << QByteArray("unknown command 'verify-feed'");
        QTest::newRow("missing argument") << QStringList {"extract", "only-one"} << 2
                                          << QByteArray("usage: korvane-pack extract PACKAGE DIR");
        QTest::newRow("bad preset") << QStringList {"create", "--preset", "12", "a", "b"} << 2
                                    << QByteArray("--preset needs a number from 0 to 9");
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, expected);
        const Run run = pack(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // The two streams are joined because the test fixes the text and not the stream on which
        // help or an error appears.
        QVERIFY2((run.out + run.err).contains(expected), (run.out + run.err).constData());
    }
};

// Runs with a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestKorvanePack)
#include "tst_korvanepack.moc"
