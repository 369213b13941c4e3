// A process whose first OpenPGP call opens the own key (as a sign-in with a stored key does): it
// encrypts one message through the program's binding and returns from main.
//
//     pgp_exit_probe PUBLIC_KEY_FILE PRIVATE_KEY_FILE PASSPHRASE
//
// Prints "encrypted" on stdout; tst_pgp_exit checks that the process then ends with code 0.

#include "crypto/pgp_native.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

QString read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString ciphertext = morvex::pgp::encryptSign(read(args[1]), read(args[2]), args[3],
                                                        QStringLiteral("one message"));
    if (!ciphertext.startsWith(QLatin1String("-----BEGIN PGP MESSAGE-----")))
        return 3;
    std::puts("encrypted");
    std::fflush(stdout);
    return 0;
}
