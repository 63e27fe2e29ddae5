// The XML document utilities: exact printed form, copies of temporaries, and
// well-formedness checked by xmllint.
#include "vexatest.h"
#include "xmlreader.h"

#include <QTemporaryDir>

#include <string>

namespace
{

// A file that cannot be opened yields the marker text instead of an empty array, so a byte
// comparison fails with a telling value and an unreadable file stays distinct from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The exit status of xmllint is dropped, so a failed query shows up as a mismatch in the caller's
// comparison. Trimming removes the line break printed after the result, and would also remove
// white space at the ends of the value itself.
QString xpath(const QString &file, const QString &expression)
{
    QByteArray out;
    vexatest::run("xmllint", {"--xpath", expression, file}, &out);
    return QString::fromUtf8(out).trimmed();
}

bool wellFormed(const QString &file)
{
    // Standard output is not wanted, hence the nullptr. The parser's messages are kept and logged
    // when the check fails, because the caller's QVERIFY would otherwise report just a false
    // value.
    QByteArray err;
    const bool ok = vexatest::run("xmllint", {"--noout", file}, nullptr, &err) == 0;
    if (!ok)
        qWarning() << err;
    return ok;
}

} // namespace

// Each test builds a document in memory with NewDocument and the append functions, writes it into
// the shared temporary folder, then compares the bytes or queries the file with xmllint. The tests
// use different file names, so none depends on what another wrote. The folder and its files go
// away with the test object.
class TestXmlUtils : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // The document node ends with a line break of its own after the root's.
    void emptyRoot()
    {
        XML::XmlReader document = std::make_shared<XML::CXmlReader>();
        rapidxml::xml_node<char> *root = document->NewDocument("ofd:Page", "gb2312", "1.0");
        QVERIFY(root);
        QCOMPARE(QByteArray(root->name()), QByteArray("ofd:Page"));
        const QString file = dir.filePath("page.xml");
        QVERIFY(document->WriteToFile(file.toUtf8().constData(), 0));
        QCOMPARE(readAll(file), QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
                                           "<ofd:Page/>\n\n"));
        QVERIFY(wellFormed(file));
    }

    // The two flags are independent, because either part of the declaration may be left out. With
    // both missing the whole declaration line disappears, not just its attributes.
    void declarationParts_data()
    {
        QTest::addColumn<bool>("withEncoding");
        QTest::addColumn<bool>("withVersion");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("none") << false << false << QByteArray("<r/>\n\n");
        QTest::newRow("version only")
            << false << true << QByteArray("<?xml version=\"1.0\"?>\n<r/>\n\n");
        QTest::newRow("encoding only")
            << true << false << QByteArray("<?xml encoding=\"gb2312\"?>\n<r/>\n\n");
    }
    void declarationParts()
    {
        QFETCH(bool, withEncoding);
        QFETCH(bool, withVersion);
        QFETCH(QByteArray, printed);
        XML::XmlReader document = std::make_shared<XML::CXmlReader>();
        // A null pointer, not an empty string, is what marks a part as absent.
        document->NewDocument("r", withEncoding ? "gb2312" : nullptr,
                              withVersion ? "1.0" : nullptr);
        // The rows share this name, so the exact comparison also requires a later write to replace
        // the earlier content instead of adding to it.
        const QString file = dir.filePath("decl.xml");
        QVERIFY(document->WriteToFile(file.toUtf8().constData(), 0));
        QCOMPARE(readAll(file), printed);
    }

    // Names, texts and values come from temporaries that are gone before the
    // document is printed; special characters come back through a real parser.
    void nestedDocument()
    {
        XML::XmlReader document = std::make_shared<XML::CXmlReader>();
        rapidxml::xml_node<char> *root = document->NewDocument("ofd:Res", "gb2312", "1.0");
        // rapidxml nodes and attributes hold pointers to their names and values and do not copy
        // them. These strings die at the end of the statement, so the append functions have to
        // place copies in storage that lasts until printing, or the file would be built from freed
        // memory.
        QVERIFY(XML::Xml_AppendAttribute(root, std::string("xmlns:ofd").c_str(),
                                         std::string("http://www.ofdspec.org/2016").c_str()));
        XML::Xml_AppendAttribute(root, "BaseLoc", "Res");
        // An empty text gives an element without character data, which can serve as a plain
        // container. If it gets no children either, it prints in the short form, as ofd:Empty does
        // below.
        rapidxml::xml_node<char> *list = XML::Xml_AppendNode(root, "ofd:MultiMedias", "");
        // Children print in the order they were appended, so ID 2 with image_2.jpg comes before ID
        // 6 with image_6.jpg.
        for (int id : {2, 6}) {
            rapidxml::xml_node<char> *media =
                XML::Xml_AppendNode(list, std::string("ofd:MultiMedia").c_str(), "");
            XML::Xml_AppendAttribute(media, "ID", std::to_string(id).c_str());
            XML::Xml_AppendAttribute(media, "Type", "Image");
            XML::Xml_AppendNode(media, "ofd:MediaFile",
                                ("image_" + std::to_string(id) + ".jpg").c_str());
        }
        XML::Xml_AppendNode(root, "ofd:Note", std::string("a < b & \"c\" > d").c_str());
        // The append calls nest because the new node is returned. The value holds no double quote,
        // so it is printed between double quotes: its apostrophe stays as it is and just the
        // ampersand is escaped.
        XML::Xml_AppendAttribute(XML::Xml_AppendNode(root, "ofd:Empty", ""), "Q", "x'y&z");

        const QString file = dir.filePath("res.xml");
        QVERIFY(document->WriteToFile(file.toUtf8().constData(), 0));
        // Splitting both sides into lines lets a failure point at the first differing line. The
        // final two line breaks become two empty items, so they are still compared.
        QCOMPARE(readAll(file).split('\n'),
                 QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
                            "<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\" BaseLoc=\"Res\">\n"
                            "\t<ofd:MultiMedias>\n"
                            "\t\t<ofd:MultiMedia ID=\"2\" Type=\"Image\">\n"
                            "\t\t\t<ofd:MediaFile>image_2.jpg</ofd:MediaFile>\n"
                            "\t\t</ofd:MultiMedia>\n"
                            "\t\t<ofd:MultiMedia ID=\"6\" Type=\"Image\">\n"
                            "\t\t\t<ofd:MediaFile>image_6.jpg</ofd:MediaFile>\n"
                            "\t\t</ofd:MultiMedia>\n"
                            "\t</ofd:MultiMedias>\n"
                            "\t<ofd:Note>a &lt; b &amp; &quot;c&quot; &gt; d</ofd:Note>\n"
                            "\t<ofd:Empty Q=\"x'y&amp;z\"/>\n"
                            "</ofd:Res>\n\n")
                     .split('\n'));
        QVERIFY(wellFormed(file));
        // The elements belong to a namespace, so a bare name in XPath would not match them and the
        // prefix would have to be registered first. Matching on local-name() avoids both problems.
        QCOMPARE(xpath(file, "string(//*[local-name()='Note'])"), QString("a < b & \"c\" > d"));
        QCOMPARE(xpath(file, "string(//*[local-name()='Empty']/@Q)"), QString("x'y&z"));
    }

    // More than the pool's first 64 KiB: every node still arrives.
    void largeDocument()
    {
        // With 5000 items, little more than 13 bytes for each is enough to pass 65536, and a node
        // with its attribute and copied strings takes far more. The pool therefore has to grow
        // while earlier pointers stay valid.
        XML::XmlReader document = std::make_shared<XML::CXmlReader>();
        rapidxml::xml_node<char> *root = document->NewDocument("root", "gb2312", "1.0");
        for (int i = 0; i < 5000; ++i)
            XML::Xml_AppendAttribute(
                XML::Xml_AppendNode(root, "item", QByteArray::number(i).constData()), "n",
                QByteArray::number(i * 2).constData());
        const QString file = dir.filePath("large.xml");
        QVERIFY(document->WriteToFile(file.toUtf8().constData(), 0));
        QVERIFY(wellFormed(file));
        QCOMPARE(xpath(file, "count(/root/item)"), QString("5000"));
        // XPath positions start at 1, so item 5000 was appended with i = 4999 and carries n =
        // 9998. The count shows that no node was lost, and this value shows that the last one is
        // intact and in place.
        QCOMPARE(xpath(file, "string(/root/item[5000]/@n)"), QString("9998"));
    }

    void nullTargets()
    {
        XML::XmlReader document = std::make_shared<XML::CXmlReader>();
        rapidxml::xml_node<char> *root = document->NewDocument("r", nullptr, nullptr);
        // A null parent has to give a null result instead of a crash. That also makes nested calls
        // workable, since a failed Xml_AppendNode hands its null on to Xml_AppendAttribute.
        QVERIFY(!XML::Xml_AppendNode(nullptr, "a", "b"));
        QVERIFY(!XML::Xml_AppendAttribute(nullptr, "a", "b"));
        QVERIFY(!root->first_node());
        const QString file = dir.filePath("null.xml");
        QVERIFY(document->WriteToFile(file.toUtf8().constData(), 0));
        // The printed bytes also cover attributes, which the first_node() check would not notice.
        QCOMPARE(readAll(file), QByteArray("<r/>\n\n"));
    }

    void unwritablePath_data()
    {
        QTest::addColumn<QString>("target");
        // This row fails when the file is opened, the next one when data is written. A document
        // this short may sit in a buffer until it is flushed, so the result of WriteToFile has to
        // reflect late errors too.
        QTest::newRow("missing folder") << dir.filePath("missing/x.xml");
        // Opens, but every byte written fails (ENOSPC).
        QTest::newRow("full device") << "/dev/full";
    }
    // A failed write leaves the document intact for the next attempt.
    void unwritablePath()
    {
        QFETCH(QString, target);
        XML::XmlReader document = std::make_shared<XML::CXmlReader>();
        XML::Xml_AppendNode(document->NewDocument("r", "gb2312", "1.0"), "a", "1");
        QVERIFY(!document->WriteToFile(target.toUtf8().constData(), 0));
        // Writing must not create the missing folder as a side effect.
        QVERIFY(!QFile::exists(dir.filePath("missing")));
        // The same document object is written again, not rebuilt, so the query below proves that
        // its nodes survived the failed attempt.
        const QString file = dir.filePath("retry.xml");
        QVERIFY(document->WriteToFile(file.toUtf8().constData(), 0));
        QCOMPARE(xpath(file, "string(/r/a)"), QString("1"));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestXmlUtils)
#include "tst_xmlutils.moc"
