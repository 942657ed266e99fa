#include "KTTestStandIn.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>

// QtWebEngine trusts only the NSS database of the user's HOME: pages of the stand-in must load
// over HTTPS once the harness has put its CA there.
class TestWebTls : public QObject
{
    Q_OBJECT

private slots:
    void standInPageLoadsOverHttps()
    {
        KTTestStandIn standIn;
        QVERIFY2(standIn.start({QStringLiteral("widgethost")}), qPrintable(standIn.lastError()));
        QString error;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&error), qPrintable(error));

        QWebEngineProfile profile; // off the record: nothing of it stays in HOME
        QWebEnginePage page(&profile);
        QList<QString> certificateErrors;
        connect(&page, &QWebEnginePage::certificateError, this,
                [&](const QWebEngineCertificateError &e) { certificateErrors << e.description(); });
        QWebEngineLoadingInfo::ErrorDomain domain = QWebEngineLoadingInfo::NoErrorDomain;
        int code = 0;
        connect(&page, &QWebEnginePage::loadingChanged, this, [&](const QWebEngineLoadingInfo &info) {
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                domain = info.errorDomain();
                code = info.errorCode();
            }
        });
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.load(QUrl(standIn.baseUrl(false, 4683) + QStringLiteral("/no-such-page")));
        QVERIFY(loaded.wait(30000));
        QVERIFY2(certificateErrors.isEmpty(), qPrintable(certificateErrors.join(", ")));
        // The stand-in's own answer (a 404 with its text) came through the TLS connection.
        QCOMPARE(domain, QWebEngineLoadingInfo::HttpStatusCodeDomain);
        QCOMPARE(code, 404);

    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebTls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_harness_webtls.moc"
