#include "xmpp/jid.h"
#include "xmpp/logger.h"
#include "xmpp/scram.h"
#include "xmpp/sm_store.h"
#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include "manual_scheduler.h"
#include "temp_dir.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace morvex::xmpp;

// Parts of the client layer that need no server: SCRAM, addresses, XML and stanza objects.
class TestXmppUnits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scramVectors_data()
    {
        QTest::addColumn<int>("algo");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("serverFirst");
        QTest::addColumn<QByteArray>("clientFinal");
        QTest::addColumn<QByteArray>("serverFinal");
        // RFC 7677 section 3.
        QTest::newRow("sha-256") << int(QCryptographicHash::Sha256)
                                 << QByteArray("rOprNGfwEbeRWgbNEkqO")
                                 << QByteArray(
                                        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                        "s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
                                 << QByteArray(
                                        "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)"
                                        "hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=")
                                 << QByteArray("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
        // RFC 5802 section 5.
        QTest::newRow("sha-1") << int(QCryptographicHash::Sha1)
                               << QByteArray("fyko+d2lbbFgONRv9qkxdawL")
                               << QByteArray("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,"
                                             "s=QSXCR+Q6sek8bf92,i=4096")
                               << QByteArray("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,"
                                             "p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=")
                               << QByteArray("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=");
    }
    void scramVectors()
    {
        QFETCH(int, algo);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, serverFirst);
        QFETCH(QByteArray, clientFinal);
        QFETCH(QByteArray, serverFinal);
        ScramClient scram(QCryptographicHash::Algorithm(algo), QStringLiteral("user"),
                          QStringLiteral("pencil"), nonce);
        QCOMPARE(scram.clientFirstMessage(), QByteArray("n,,n=user,r=") + nonce);
        const auto final = scram.handleServerFirst(serverFirst);
        QVERIFY(final);
        QCOMPARE(*final, clientFinal);
        QVERIFY(scram.verifyServerFinal(serverFinal));

        ScramClient forged(QCryptographicHash::Algorithm(algo), QStringLiteral("user"),
                           QStringLiteral("pencil"), nonce);
        QVERIFY(forged.handleServerFirst(serverFirst));
        QVERIFY(!forged.verifyServerFinal("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
        QVERIFY(!forged.verifyServerFinal("e=invalid-proof"));
    }

    void scramRejectsBadChallenges_data()
    {
        QTest::addColumn<QByteArray>("serverFirst");
        QTest::newRow("nonce not extended") << QByteArray("r=other,s=QSXCR+Q6sek8bf92,i=4096");
        QTest::newRow("nonce equal") << QByteArray("r=abc,s=QSXCR+Q6sek8bf92,i=4096");
        QTest::newRow("no salt") << QByteArray("r=abcdef,i=4096");
        QTest::newRow("no count") << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92");
        QTest::newRow("huge count") << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92,i=2000000000");
        QTest::newRow("mandatory ext") << QByteArray("m=x,r=abcdef,s=QSXCR+Q6sek8bf92,i=4096");
    }
    void scramRejectsBadChallenges()
    {
        QFETCH(QByteArray, serverFirst);
        ScramClient scram(QCryptographicHash::Sha1, QStringLiteral("user"),
                          QStringLiteral("pencil"), "abc");
        QVERIFY(!scram.handleServerFirst(serverFirst));
        QVERIFY(!scram.verifyServerFinal("v=rmF9pqV8S7suAoZWja4dJRkFsKQ="));
    }

    void scramEscapesUsername()
    {
        ScramClient scram(QCryptographicHash::Sha1, QStringLiteral("a=b,c"), QStringLiteral("p"),
                          "n");
        QCOMPARE(scram.clientFirstMessage(), QByteArray("n,,n=a=3Db=2Cc,r=n"));
    }

    void jidParsing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("bare");
        QTest::newRow("full") << "Alice@Example.COM/Phone" << true << "alice"
                              << "example.com"
                              << "Phone"
                              << "alice@example.com";
        QTest::newRow("bare") << "bob@localhost" << true << "bob"
                              << "localhost"
                              << ""
                              << "bob@localhost";
        QTest::newRow("domain") << "localhost" << true << ""
                                << "localhost"
                                << ""
                                << "localhost";
        QTest::newRow("domain trailing dot") << "a@example.com." << true << "a"
                                             << "example.com"
                                             << ""
                                             << "a@example.com";
        QTest::newRow("resource with at and slash") << "a@b/c@d/e" << true << "a"
                                                    << "b"
                                                    << "c@d/e"
                                                    << "a@b";
        QTest::newRow("nfkc") << QString::fromUtf8("\xef\xbc\xa1@b") << true << "a"
                              << "b"
                              << ""
                              << "a@b";
        QTest::newRow("non-ascii lowered") << QString::fromUtf8("\xc3\x89MILE@b") << true
                                           << QString::fromUtf8("\xc3\xa9mile") << "b"
                                           << "" << QString::fromUtf8("\xc3\xa9mile@b");
        QTest::newRow("ipv6") << "u@[::1]" << true << "u"
                              << "[::1]"
                              << ""
                              << "u@[::1]";
        QTest::newRow("empty") << "" << false << ""
                               << ""
                               << ""
                               << "";
        QTest::newRow("empty local") << "@b" << false << ""
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("empty domain") << "a@" << false << ""
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("empty resource") << "a@b/" << false << ""
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("space in local") << "a b@c" << false << ""
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("quote in local") << "a\"b@c" << false << ""
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("amp in local") << "a&b@c" << false << ""
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("apos in local") << "a'b@c" << false << ""
                                       << ""
                                       << ""
                                       << "";
        QTest::newRow("colon in local") << "a:b@c" << false << ""
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("angle in local") << "a<b@c" << false << ""
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("two ats") << "a@b@c" << false << ""
                                 << ""
                                 << ""
                                 << "";
        QTest::newRow("space in domain") << "a@b c" << false << ""
                                         << ""
                                         << ""
                                         << "";
        QTest::newRow("empty label") << "a@b..c" << false << ""
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("delete in local") << QStringLiteral("a\x7f"
                                                           "b@c")
                                         << false << ""
                                         << ""
                                         << ""
                                         << "";
        QTest::newRow("tab in domain") << QStringLiteral("a@b\tc") << false << ""
                                       << ""
                                       << ""
                                       << "";
        // Sixteen labels of 63 characters: 1023 bytes, and the trailing dot does not count.
        const QString longDomain = QStringList(16, QString(63, QLatin1Char('d'))).join('.');
        QTest::newRow("domain at limit with its dot")
            << "a@" + longDomain + "." << true << "a" << longDomain << ""
            << "a@" + longDomain;
        QTest::newRow("domain over the limit") << "a@" + longDomain + "d" << false << ""
                                               << ""
                                               << ""
                                               << "";
        QTest::newRow("control in resource") << QStringLiteral("a@b/x\x01") << false << ""
                                             << ""
                                             << ""
                                             << "";
        QTest::newRow("local too long") << QString(1024, QLatin1Char('x')) + "@b" << false << ""
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("local at limit") << QString(1023, QLatin1Char('x')) + "@b" << true
                                        << QString(1023, QLatin1Char('x')) << "b"
                                        << "" << QString(1023, QLatin1Char('x')) + "@b";
        QTest::newRow("resource too long")
            << "a@b/" + QString(1024, QLatin1Char('r')) << false << ""
            << ""
            << ""
            << "";
    }
    void jidParsing()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        const auto jid = Jid::parse(input);
        QCOMPARE(bool(jid), valid);
        if (!valid) {
            QCOMPARE(Jid::bareOf(input), QString());
            return;
        }
        QFETCH(QString, local);
        QFETCH(QString, domain);
        QFETCH(QString, resource);
        QFETCH(QString, bare);
        QCOMPARE(jid->local(), local);
        QCOMPARE(jid->domain(), domain);
        QCOMPARE(jid->resource(), resource);
        QCOMPARE(jid->bare(), bare);
        QCOMPARE(jid->isBare(), resource.isEmpty());
        // Prepared forms are stable.
        QCOMPARE(Jid::parse(jid->full())->full(), jid->full());
    }

    void xmlRoundTrip()
    {
        const QString text =
            QStringLiteral("<message xmlns=\"jabber:client\" to=\"a@b\" xml:lang=\"en\"><body>x "
                           "&amp; &lt;y&gt;</body>"
                           "<x xmlns=\"urn:test\" a=\"&quot;q&quot;\"><y/></x><p:z "
                           "xmlns:p=\"urn:p\">t</p:z></message>");
        const auto e = XmlElement::parse(text);
        QVERIFY(e);
        QCOMPARE(e->name(), QStringLiteral("message"));
        QCOMPARE(e->namespaceUri(), QStringLiteral("jabber:client"));
        QCOMPARE(e->childText(QStringLiteral("body")), QStringLiteral("x & <y>"));
        QCOMPARE(e->firstChild(QStringLiteral("x"), QStringLiteral("urn:test"))
                     .attribute(QStringLiteral("a")),
                 QStringLiteral("\"q\""));
        QVERIFY(e->firstChild(QStringLiteral("x"), QStringLiteral("urn:other")).isNull());
        QCOMPARE(e->firstChild(QStringLiteral("z")).namespaceUri(), QStringLiteral("urn:p"));
        QCOMPARE(e->attributeNS(QStringLiteral("http://www.w3.org/XML/1998/namespace"),
                                QStringLiteral("lang")),
                 QStringLiteral("en"));
        const auto again = XmlElement::parse(e->toString());
        QVERIFY(again);
        QCOMPARE(*again, *e);
    }

    void xmlDefaultNamespaceAndEscaping()
    {
        const auto e =
            XmlElement::parse(u"<iq type='get' id='1'><q xmlns='urn:q'/></iq>", kClientNs);
        QVERIFY(e);
        QCOMPARE(e->namespaceUri(), kClientNs);
        QVERIFY(e->toString().startsWith(QStringLiteral("<iq xmlns=\"jabber:client\"")));

        XmlElement m(QStringLiteral("message"), kClientNs);
        m.setAttribute(QStringLiteral("id"), QStringLiteral("\"/><evil a='"));
        XmlElement body(QStringLiteral("body"), kClientNs);
        body.setText(QStringLiteral("</body><inject/>\x01\x02ok"));
        m.appendChild(body);
        const auto parsed = XmlElement::parse(m.toString());
        QVERIFY(parsed);
        QCOMPARE(parsed->attribute(QStringLiteral("id")), QStringLiteral("\"/><evil a='"));
        QCOMPARE(parsed->childText(QStringLiteral("body")), QStringLiteral("</body><inject/>ok"));
        QCOMPARE(parsed->childElements().size(), 1);
    }

    void xmlRejects_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::newRow("doctype") << "<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>";
        QTest::newRow("entity bomb")
            << "<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><l>&b;</l>";
        QTest::newRow("undeclared entity") << "<x>&foo;</x>";
        QTest::newRow("unclosed") << "<x><y></x>";
        QTest::newRow("truncated") << "<message xmlns='jabber:client'><bo";
        QTest::newRow("two roots") << "<a/><b/>";
        QTest::newRow("text after root") << "<a/>junk";
        QTest::newRow("undeclared prefix") << "<p:a/>";
        QTest::newRow("processing instruction") << "<a><?pi x?></a>";
        QTest::newRow("comment") << "<a><!-- c --></a>";
        QTest::newRow("empty") << "";
        QTest::newRow("too deep") << QString("<a>").repeated(100) + QString("</a>").repeated(100);
    }
    void xmlRejects()
    {
        QFETCH(QString, xml);
        QString error;
        QVERIFY(!XmlElement::parse(xml, kClientNs, &error));
        QVERIFY(!error.isEmpty());
    }

    // Each limit refuses a document as its text is read, before the reader builds anything: a
    // document whose tags are in order gets the limit's fault and its root's start tag (so that
    // the client can drop that stanza alone), a broken one is malformed.
    void xmlLimitsWhileReading_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("rootType"); // the root's type attribute as reported
        const auto attributes = [](int n, const QString &prefix = QStringLiteral("a")) {
            QString out;
            for (int i = 0; i < n; ++i)
                out += QStringLiteral(" %1%2='v'").arg(prefix).arg(i);
            return out;
        };
        const QString head = QStringLiteral("<message xmlns='jabber:client' type='chat'>");
        const QString end = QStringLiteral("</message>");
        QTest::newRow("attributes on the root")
            << "<message xmlns='jabber:client' type='chat'" + attributes(60'000) + "/>"
            << int(XmlParseFault::TooManyAttributes) << QString();
        QTest::newRow("attributes on a child")
            << head + "<x" + attributes(300) + "/>" + end << int(XmlParseFault::TooManyAttributes)
            << QStringLiteral("chat");
        QTest::newRow("attribute pairs over the budget")
            << head + QString("<x" + attributes(256) + "/>").repeated(300) + end
            << int(XmlParseFault::TooManyAttributes) << QStringLiteral("chat");
        QTest::newRow("deep") << head + QString("<a>").repeated(200'000) +
                QString("</a>").repeated(200'000) + end
                              << int(XmlParseFault::TooDeep) << QStringLiteral("chat");
        QTest::newRow("namespace declarations in scope")
            << head + QString("<a" + attributes(20, QStringLiteral("xmlns:p")) + ">").repeated(10) +
                QString("</a>").repeated(10) + end
            << int(XmlParseFault::OverLimit) << QStringLiteral("chat");
        QTest::newRow("long element name")
            << head + "<" + QString(5000, u'n') + "/>" + end << int(XmlParseFault::OverLimit)
            << QStringLiteral("chat");
        QTest::newRow("long attribute name")
            << head + "<x " + QString(5000, u'n') + "='1'/>" + end << int(XmlParseFault::OverLimit)
            << QStringLiteral("chat");
        QTest::newRow("over a limit and broken") << head + "<x" + attributes(300) + "/></wrong>"
                                                 << int(XmlParseFault::Malformed) << QString();
        QTest::newRow("over a limit and cut off")
            << head + QString("<a>").repeated(100) << int(XmlParseFault::Malformed) << QString();
        QTest::newRow("within every limit")
            << head + QString("<x" + attributes(256) + "/>").repeated(7) +
                QString("<a" + attributes(2, QStringLiteral("xmlns:p")) + ">").repeated(60) +
                QString("</a>").repeated(60) + end
            << int(XmlParseFault::None) << QString();
    }
    void xmlLimitsWhileReading()
    {
        QFETCH(QString, xml);
        QFETCH(int, fault);
        QFETCH(QString, rootType);
        for (const bool tolerant : {false, true}) {
            XmlParseLimits limits;
            limits.tolerant = tolerant;
            XmlParseFault got = XmlParseFault::None;
            XmlElement root;
            const auto e = XmlElement::parse(xml, kClientNs, nullptr, limits, &got, &root);
            QCOMPARE(int(got), fault);
            QCOMPARE(bool(e), fault == int(XmlParseFault::None));
            if (isOverLimit(got)) {
                QCOMPARE(root.name(), QStringLiteral("message"));
                QCOMPARE(root.namespaceUri(), QStringLiteral("jabber:client"));
                QCOMPARE(root.attribute(QStringLiteral("type")), rootType);
            }
        }
    }

    // Markup carried inside a stanza is read without the stream's strictness about comments,
    // processing instructions and undeclared prefixes, but with every other rule.
    void xmlTolerantReading_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("doctype") << "<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>" << false;
        QTest::newRow("entity bomb")
            << "<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><l>&b;</l>" << false;
        QTest::newRow("undeclared entity") << "<x>&foo;</x>" << false;
        QTest::newRow("unclosed") << "<x><y></x>" << false;
        QTest::newRow("two roots") << "<a/><b/>" << false;
        QTest::newRow("text after root") << "<a/>junk" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("too deep") << QString("<a>").repeated(100) + QString("</a>").repeated(100)
                                  << false;
        QTest::newRow("undeclared prefix") << "<p:a/>" << true;
        QTest::newRow("processing instruction") << "<a><?pi x?></a>" << true;
        QTest::newRow("comment") << "<a><!-- c --></a>" << true;
    }
    void xmlTolerantReading()
    {
        QFETCH(QString, xml);
        QFETCH(bool, accepted);
        XmlParseLimits limits;
        limits.tolerant = true;
        QString error;
        XmlParseFault fault = XmlParseFault::None;
        const auto e = XmlElement::parse(xml, kClientNs, &error, limits, &fault);
        QCOMPARE(bool(e), accepted);
        QCOMPARE(error.isEmpty(), accepted);
        if (QByteArray(QTest::currentDataTag()) == "too deep")
            QCOMPARE(fault, XmlParseFault::TooDeep);
    }

    // Where both readers accept a document they build the same tree.
    void xmlTolerantResolvesNamespacesAlike_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::newRow("default inherited and undeclared")
            << "<m xmlns=\"urn:a\"><b><c xmlns=\"\"><d/></c></b><e xmlns=\"urn:e\"/></m>";
        QTest::newRow("prefixes on elements and attributes")
            << "<m xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:b p:x=\"1\" q:x=\"2\" x=\"3\">"
               "<q:c xmlns:q=\"urn:q2\"/></p:b><p:d/></m>";
        QTest::newRow("xml:lang and text")
            << "<m xml:lang=\"en\"> a <b>&amp;</b> <![CDATA[<c>]]></m>";
        QTest::newRow("no namespace gets the default") << "<message><body>x</body></message>";
    }
    void xmlTolerantResolvesNamespacesAlike()
    {
        QFETCH(QString, xml);
        XmlParseLimits limits;
        limits.tolerant = true;
        const auto strict = XmlElement::parse(xml, kClientNs);
        const auto tolerant = XmlElement::parse(xml, kClientNs, nullptr, limits);
        QVERIFY(strict);
        QVERIFY(tolerant);
        QCOMPARE(tolerant->toString(), strict->toString());
        QVERIFY(*tolerant == *strict);
    }

    void xmlTolerantUndeclaredPrefixReadsAsNoNamespace()
    {
        XmlParseLimits limits;
        limits.tolerant = true;
        const auto e = XmlElement::parse(
            u"<m xmlns=\"urn:a\"><p:body p:id=\"1\" id=\"2\">x</p:body></m>", {}, nullptr, limits);
        QVERIFY(e);
        const XmlElement body = e->firstChild(QStringLiteral("body"));
        QCOMPARE(body.namespaceUri(), QString());
        // The prefixed attribute keeps its written name: it is not the plain "id".
        QCOMPARE(body.attribute(QStringLiteral("id")), QStringLiteral("2"));
        QCOMPARE(body.attribute(QStringLiteral("p:id")), QStringLiteral("1"));
        QCOMPARE(body.text(), QStringLiteral("x"));
    }

    void presenceMoodAndExtensions()
    {
        Presence p;
        p.setTo(QStringLiteral("a@b"));
        p.setShow(QStringLiteral("away"));
        p.setStatus(QStringLiteral("lunch"));
        p.setPriority(5);
        p.setMood(Mood {QStringLiteral("happy"), QStringLiteral("sunny day")});
        XmlElement caps(QStringLiteral("c"), QStringLiteral("http://jabber.org/protocol/caps"));
        caps.setAttribute(QStringLiteral("node"), QStringLiteral("n"));
        p.addExtension(caps);

        const auto back = Presence::fromXml(p.toXml());
        QVERIFY(back);
        QCOMPARE(back->to(), QStringLiteral("a@b"));
        QCOMPARE(back->show(), QStringLiteral("away"));
        QCOMPARE(back->status(), QStringLiteral("lunch"));
        QCOMPARE(back->priority(), 5);
        QVERIFY(back->isAvailable());
        QCOMPARE(back->mood(),
                 std::optional<Mood>(Mood {QStringLiteral("happy"), QStringLiteral("sunny day")}));
        QCOMPARE(back->extensions().size(), 2);
        QCOMPARE(
            back->extension(QStringLiteral("c"), QStringLiteral("http://jabber.org/protocol/caps"))
                .attribute(QStringLiteral("node")),
            QStringLiteral("n"));

        Presence none;
        QVERIFY(!none.mood());
        p.setMood(std::nullopt);
        QVERIFY(!p.mood());
    }

    void iqAndMessage()
    {
        XmlElement ping(QStringLiteral("ping"), QStringLiteral("urn:xmpp:ping"));
        Iq iq(Iq::Type::Get, QStringLiteral("id1"), ping);
        iq.setTo(QStringLiteral("localhost"));
        const auto back = Iq::fromXml(iq.toXml());
        QVERIFY(back);
        QCOMPARE(back->type(), Iq::Type::Get);
        QCOMPARE(back->payload().name(), QStringLiteral("ping"));

        iq.setFrom(QStringLiteral("x@y/z"));
        const Iq err =
            Iq::errorFor(iq, QStringLiteral("cancel"), QStringLiteral("service-unavailable"));
        const auto errBack = Iq::fromXml(err.toXml());
        QVERIFY(errBack);
        QCOMPARE(errBack->type(), Iq::Type::Error);
        QCOMPARE(errBack->to(), QStringLiteral("x@y/z"));
        QCOMPARE(errBack->errorCondition(), QStringLiteral("service-unavailable"));
        QVERIFY(errBack->payload().isNull());

        QVERIFY(!Iq::fromXml(QStringLiteral("<iq type='bogus' id='1'/>")));
        QVERIFY(!Iq::fromXml(QStringLiteral("<iq type='get'/>")));
        QVERIFY(!Iq::fromXml(QStringLiteral("<message/>")));
        QVERIFY(!Message::fromXml(QStringLiteral("<message xmlns='urn:other'/>")));

        Message m;
        m.setBody(QStringLiteral("hi"));
        m.setTypeAttribute(QStringLiteral("chat"));
        const auto mBack = Message::fromXml(m.toXml());
        QVERIFY(mBack);
        QCOMPARE(mBack->body(), QStringLiteral("hi"));
        QCOMPARE(mBack->typeAttribute(), QStringLiteral("chat"));
    }

    void streamManagementWritesLandInOrder_data()
    {
        QTest::addColumn<bool>("gathered");
        QTest::newRow("each at once") << false;
        QTest::newRow("gathered, written by the destructor") << true;
    }

    // Writes leave the caller at once and reach the file in order: what a store left behind is
    // what the next one reads, with row numbers that go on from there.
    void streamManagementWritesLandInOrder()
    {
        QFETCH(bool, gathered);
        morvex::test::TempDir dir;
        morvex::test::ManualScheduler clock;
        QObject context;
        QList<qint64> rows;
        {
            morvex::xmpp::SmStore store(dir.path(), QStringLiteral("u@x"), nullptr,
                                        gathered ? &clock : nullptr, &context);
            store.saveState({QStringLiteral("sm1"), QString(), QStringLiteral("u@x/r"), 0});
            for (quint32 seq = 1; seq <= 50; ++seq)
                rows << store.append(seq, QStringLiteral("<message id='m%1'/>").arg(seq));
            store.removeAckedUpTo(40);
            store.saveInbound(7);
            store.renumber({{51, {}, rows.at(48)}, {52, {}, rows.at(49)}});
        }
        morvex::xmpp::SmStore again(dir.path(), QStringLiteral("u@x"), nullptr);
        const auto state = again.loadState();
        QVERIFY(state);
        QCOMPARE(state->id, QStringLiteral("sm1"));
        QCOMPARE(state->inbound, quint32(7));
        const QList<morvex::xmpp::SmStore::Entry> queue = again.loadQueue();
        QCOMPARE(queue.size(), 10);
        QCOMPARE(queue.first().xml, QStringLiteral("<message id='m41'/>"));
        QCOMPARE(queue.last().seq, quint32(52));
        QCOMPARE(queue.last().row, rows.last());
        QVERIFY(again.append(53, QStringLiteral("<message id='m53'/>")) > rows.last());
    }

    // Gathered writes wait for the delay; a stanza acknowledged by then never reaches the file,
    // and of the inbound counts only the newest is written.
    void gatheredWritesSkipWhatWasAcknowledged()
    {
        morvex::test::TempDir dir;
        morvex::test::ManualScheduler clock;
        QObject context;
        morvex::xmpp::SmStore store(dir.path(), QStringLiteral("u@x"), nullptr, &clock, &context);
        store.saveState({QStringLiteral("sm1"), QString(), QStringLiteral("u@x/r"), 0});
        for (quint32 seq = 1; seq <= 5; ++seq)
            store.append(seq, QStringLiteral("<message><body>text-%1</body></message>").arg(seq));
        for (quint32 h = 1; h <= 4; ++h)
            store.saveInbound(h);
        store.removeAckedUpTo(3);
        const QString connection = QStringLiteral("sm-reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(store.filePath());
            QVERIFY(db.open());
            auto count = [&db](const char *sql) {
                QSqlQuery q(db);
                return q.exec(QString::fromLatin1(sql)) && q.next() ? q.value(0).toInt() : -1;
            };
            QTest::qWait(100);
            QCOMPARE(count("SELECT COUNT(*) FROM sm_state"), 0);
            clock.advance(std::chrono::milliseconds(50));
            QTRY_COMPARE(count("SELECT COUNT(*) FROM sm_queue"), 2);
            QCOMPARE(count("SELECT MIN(seq) FROM sm_queue"), 4);
            QCOMPARE(count("SELECT inbound FROM sm_state"), 4);
            // Acknowledged once the first are in the file: those go now.
            store.removeAckedUpTo(4);
            store.flush();
            QCOMPARE(count("SELECT MIN(seq) FROM sm_queue"), 5);
        }
        QSqlDatabase::removeDatabase(connection);
        QByteArray bytes;
        for (const QString &path : {store.filePath(), store.filePath() + QStringLiteral("-wal")}) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                bytes += f.readAll();
        }
        for (int seq = 1; seq <= 3; ++seq)
            QVERIFY2(!bytes.contains(QByteArray("text-") + QByteArray::number(seq)),
                     QByteArray::number(seq).constData());
        QVERIFY(bytes.contains("text-5"));
    }

    // The stream-management file holds unacknowledged message text: the user's alone.
    void streamManagementFileIsTheUsersAlone()
    {
        morvex::test::TempDir dir;
        const QString folder = dir.filePath("data");
        morvex::xmpp::SmStore store(folder, QStringLiteral("u@x"), nullptr);
        store.append(1, QStringLiteral("<message><body>secret</body></message>"));
        store.flush();
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
            QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
            QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
        for (const QString &path : {store.filePath(), store.filePath() + "-wal"}) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QCOMPARE(QFileInfo(path).permissions() & (owner | others), owner);
        }
    }

    void loggerCarriesLevel()
    {
        QStringList lines;
        Logger log([&](Logger::Level, const QString &line) { lines << line; }, Logger::Level::Info);
        log.debug(QStringLiteral("hidden"));
        log.info(QStringLiteral("one"));
        log.error(QStringLiteral("two"));
        QCOMPARE(lines,
                 (QStringList {QStringLiteral("[xmpp] info: one"),
                               QStringLiteral("[xmpp] error: two")}));
    }
};

QTEST_GUILESS_MAIN(TestXmppUnits)
#include "tst_xmpp_units.moc"
