/*
 * Runs ModelConfig::parse on the configuration text cut out of the tiny model fixture. One test
 * checks the parsed values, a table of single text edits checks the error code of each refusal,
 * and the last test puts nested aliases ahead of the valid text. The text is found by a plain
 * search in the archive's bytes, so no archive reader takes part.
 */
#include "TestPaths.h"
#include "speech/ModelConfig.h"

#include <QFile>
#include <QTest>

using namespace quenrow::speech;

namespace {

std::string tinyConfig()
{
    // The configuration inside the tiny test model (written like the real one).
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/speech/tiny-parakeet.nemo"));
    // Without the fixture the text is empty; replaced() then finds nothing, and the refusal test
    // stops at its own empty check before parsing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray nemo = file.readAll();
    const auto start = nemo.indexOf("sample_rate: 16000");
    const auto end = nemo.indexOf("max_symbols: 10", start);
    // "max_symbols: 10" is 15 characters long, so 16 also takes in the byte that follows it.
    return nemo.mid(start, end - start + 16).toStdString();
}

// Changes the first occurrence only. When the text isn't found the result is empty, not the
// unchanged configuration, so a row whose edit no longer applies is noticed.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

} // namespace

class TestModelConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheTinyModel()
    {
        auto config = ModelConfig::parse(tinyConfig());
        QVERIFY2(config.ok(), config.ok() ? "" : config.error().description().c_str());
        // d_model and the durations come through ${...} references.
        QCOMPARE(config->modelDim, 32);
        QCOMPARE(config->feedForwardDim, 128);
        QCOMPARE(config->predHidden, 16);
        QCOMPARE(config->durations.size(), std::size_t(5));
        QCOMPARE(config->jointOutputs(), 21);
        QCOMPARE(config->tokenizerModel,
                 std::string("nemo:0123456789abcdef0123456789abcdef_tokenizer.model"));
    }

    void refusesWhatItDoesNotRun_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("code");
        const int unsupported = int(SpeechErrorCode::UnsupportedModel);
        const int invalid = int(SpeechErrorCode::ConfigInvalid);
        QTest::newRow("xscaling") << "xscaling: false"
                                  << "xscaling: true" << unsupported;
        QTest::newRow("encoder biases") << "use_bias: false"
                                        << "use_bias: true" << unsupported;
        QTest::newRow("limited context") << "att_context_size: [-1, -1]"
                                         << "att_context_size: [70, 1]" << unsupported;
        QTest::newRow("other features") << "normalize: per_feature"
                                        << "normalize: NA" << unsupported;
        QTest::newRow("not TDT") << "model_type: tdt"
                                 << "model_type: rnnt" << unsupported;
        // The fixture lists five durations, so four extra outputs contradict them.
        QTest::newRow("durations and joint differ") << "num_extra_outputs: 5"
                                                    << "num_extra_outputs: 4" << unsupported;
        // The width of 32 splits into 4 heads of 8, while 5 heads leave a remainder of 2.
        QTest::newRow("heads do not divide") << "n_heads: 4"
                                             << "n_heads: 5" << unsupported;
        QTest::newRow("missing layer count") << "n_layers: 2"
                                             << "layers: 2" << invalid;
        // With this edit d_model refers to itself, so following the reference never reaches a
        // number.
        QTest::newRow("reference loop") << "d_model: ${model_defaults.enc_hidden}"
                                        << "d_model: ${encoder.d_model}" << invalid;
        // A one-element list is well-formed YAML of the wrong kind; the next row leaves the
        // bracket open, so the text itself can't be parsed.
        QTest::newRow("not a number") << "n_layers: 2"
                                      << "n_layers: [2]" << invalid;
        QTest::newRow("broken YAML") << "n_layers: 2"
                                     << "n_layers: [2" << invalid;
    }

    void refusesWhatItDoesNotRun()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, code);
        const auto text = replaced(tinyConfig(), from.toStdString(), to.toStdString());
        QVERIFY(!text.empty());
        auto config = ModelConfig::parse(text);
        QVERIFY(!config.ok());
        QCOMPARE(int(config.error().code), code);
    }

    void aliasesDoNotExpand()
    {
        // Nested aliases that would grow to a billion nodes if copied.
        std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
        // Each level lists the one before it ten times: a stands for 10 scalars, b for 100, and j
        // for 10^10, all from ten short lines.
        for (char level = 'b'; level <= 'j'; ++level) {
            const std::string previous(1, char(level - 1));
            bomb += std::string(1, level) + ": &" + level + " [*" + previous + ", *" + previous
                + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *"
                + previous + ", *" + previous + ", *" + previous + ", *" + previous + "]\n";
        }
        // The alias lines become extra top-level keys ahead of the model's own, so parse has to
        // get past them and still find a usable configuration.
        auto config = ModelConfig::parse(bomb + tinyConfig());
        QVERIFY(config.ok());
    }
};

QTEST_GUILESS_MAIN(TestModelConfig)
#include "tst_ModelConfig.moc"
