#include "command.h"

#include "packagesigningkey.h"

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
