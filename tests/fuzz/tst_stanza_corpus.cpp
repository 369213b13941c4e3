#include "build_paths.h"
#include "stanza_parser_fuzz.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Runs the fuzz target over its corpus and the stanza fixtures, plus every truncation of each
// fixture: none of it may crash or hang.
class TestStanzaCorpus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void corpus_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *dirPath : {MORVEX_STANZA_CORPUS, MORVEX_STANZA_FIXTURES}) {
            const QDir dir(morvex::test::besideProgram(dirPath));
            for (const QString &f : dir.entryList({QStringLiteral("*.xml")}, QDir::Files))
                QTest::newRow(qPrintable(dir.dirName() + QLatin1Char('/') + f)) << dir.filePath(f);
        }
    }
    void corpus()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
            morvex::test::fuzzStanzaParser(
                reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(cut));
    }

    void generated_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("deep nesting")
            << QByteArray("<message>").append(QByteArray("<a>").repeated(200000));
        QTest::newRow("huge attribute") << QByteArray("<message from=\"bob@localhost\" id=\"")
                                               .append(QByteArray(8 << 20, 'x'))
                                               .append("\"><body>x</body></message>");
        QTest::newRow("many children") << QByteArray("<message from=\"bob@localhost\">")
                                              .append(QByteArray("<body>x</body>").repeated(100000))
                                              .append("</message>");
        QTest::newRow("invalid UTF-8")
            << QByteArray("<message><body>\xff\xfe\xc0</body></message>");
        QTest::newRow("NUL bytes") << QByteArray("<message>\0<body/></message>", 26);
    }
    void generated()
    {
        QFETCH(QByteArray, input);
        morvex::test::fuzzStanzaParser(reinterpret_cast<const std::uint8_t *>(input.constData()),
                                       std::size_t(input.size()));
    }
};

QTEST_GUILESS_MAIN(TestStanzaCorpus)
#include "tst_stanza_corpus.moc"
