/*
 * Makes key pairs, signs packages and checks package signatures, with the key work left to
 * PackageSigningKey and verifyPackageSignature(). The result alone is printed to stdout, so a
 * script can capture it, while error messages and the keygen remark go to stderr.
 */
#include "command.h"
#include "progressbar.h"

#include "packagesignature.h"
#include "packagesigningkey.h"

#include <QFileInfo>

#include <cstdio>
#include <memory>

int runKeygen(const QStringList& arguments)
{
    if (!expectArguments("keygen", arguments, 1))
        return kExitUsage;
    std::unique_ptr<PackageSigningKey> key(PackageSigningKey::generate());
    if (!key)
        return fail("keygen", "libsodium could not be initialised");
    QString error;
    if (!key->writeSecretKeyFile(arguments.at(0), &error))
        return fail("keygen", error);
    // The public key is printed only once the secret key file has been written, so a failed write
    // hands out no key without its secret half.
    std::printf("%s\n", key->publicKeyBase64().toLatin1().constData());
    std::fprintf(stderr,
        "korvane-pack: keygen: secret key written to %s (mode 0600); the line above is the public key\n",
        arguments.at(0).toLocal8Bit().constData());
    return kExitOk;
}

int runSign(const QStringList& arguments)
{
    if (!expectArguments("sign", arguments, 2))
        return kExitUsage;
    QString error;
    std::unique_ptr<PackageSigningKey> key(PackageSigningKey::readSecretKeyFile(arguments.at(1), &error));
    if (!key)
        return fail("sign", QString("%1: %2").arg(arguments.at(1), error));
    // QFileInfo::size() gives 0 for a missing file, so that case is not caught here but by the
    // empty-signature test below.
    ProgressBar progress("signing", QFileInfo(arguments.at(0)).size());
    const QString signature
        = key->signFile(arguments.at(0), [&](qint64 done, qint64) { progress.update(done); });
    progress.finish();
    if (signature.isEmpty())
        return fail("sign", QString("cannot read %1").arg(arguments.at(0)));
    std::printf("%s\n", signature.toLatin1().constData());
    return kExitOk;
}

int runVerify(const QStringList& arguments)
{
    if (!expectArguments("verify", arguments, 3))
        return kExitUsage;
    ProgressBar progress("verifying", QFileInfo(arguments.at(0)).size());
    // The command line has the key before the signature, while this call takes the signature first
    // and then a list of keys, here of just one.
    const PackageSignatureCheck check = verifyPackageSignature(arguments.at(0), arguments.at(2),
        {arguments.at(1)}, [&](qint64 done, qint64) { progress.update(done); });
    progress.finish();
    if (check != PackageSignatureCheck::Valid)
        return fail("verify", packageSignatureCheckMeaning(check));
    std::printf("valid\n");
    return kExitOk;
}
