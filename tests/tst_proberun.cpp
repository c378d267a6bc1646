#include <QtTest>
class TestProbeRun : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestProbeRun)
#include "tst_proberun.moc"
