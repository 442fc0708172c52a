#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/kit/licenses.h"
#include "ui/kit/svg_path.h"

namespace {

struct El {
  QPainterPath::ElementType type;
  double x, y;
};

std::vector<El> elementsOf(const QPainterPath &p) {
  std::vector<El> out;
  for (int i = 0; i < p.elementCount(); ++i) {
    const auto e = p.elementAt(i);
    out.push_back({e.type, e.x, e.y});
  }
  return out;
}

void expectPath(const QString &data, const std::vector<El> &expected) {
  const std::vector<El> got = elementsOf(parseSvgPath(data));
  ASSERT_EQ(got.size(), expected.size()) << data.toStdString();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, expected[i].type) << data.toStdString() << " element " << i;
    EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << data.toStdString() << " element " << i;
    EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << data.toStdString() << " element " << i;
  }
}

constexpr auto M = QPainterPath::MoveToElement;
constexpr auto L = QPainterPath::LineToElement;
constexpr auto C = QPainterPath::CurveToElement;
constexpr auto D = QPainterPath::CurveToDataElement;

TEST(SvgPath, ParsesCommandsAbsoluteAndRelative) {
  // Numbers after a move are lines; relative pairs add to the current point; Z returns to start.
  expectPath("M16.59 8.59 12 13.17 7.41 8.59 6 10l6 6 6-6Z",
             {{M, 16.59, 8.59}, {L, 12, 13.17}, {L, 7.41, 8.59}, {L, 6, 10}, {L, 12, 16}, {L, 18, 10}, {L, 16.59, 8.59}});
  // Two sub-paths.
  expectPath("M3 6h18M9 6V3h6v3", {{M, 3, 6}, {L, 21, 6}, {M, 9, 6}, {L, 9, 3}, {L, 15, 3}, {L, 15, 6}});
  // A zero radius arc is a straight line to its end.
  expectPath("M0 0A0 5 0 0 1 10 10", {{M, 0, 0}, {L, 10, 10}});
  // An S after an L takes the current point as its first control point.
  expectPath("M0 0L10 0S20 10 30 0", {{M, 0, 0}, {L, 10, 0}, {C, 10, 0}, {D, 20, 10}, {D, 30, 0}});
  // An S after a C mirrors the last control point; relative c, then s.
  expectPath("M0 0c0 10 10 10 10 0s10-10 10 0",
             {{M, 0, 0}, {C, 0, 10}, {D, 10, 10}, {D, 10, 0}, {C, 10, -10}, {D, 20, -10}, {D, 20, 0}});
  // "7.1.1" reads as 7.1 and .1; exponents; a lone move after Z starts a new sub-path.
  expectPath("M7.1.1L1e1 2E0", {{M, 7.1, 0.1}, {L, 10, 2}});
  // T after Q mirrors the control point.
  const QPainterPath q = parseSvgPath("M0 0Q5 10 10 0T20 0");
  ASSERT_EQ(q.elementCount(), 7);  // a quadratic becomes a cubic of three points
  EXPECT_NEAR(q.elementAt(6).x, 20, 1e-9);
  EXPECT_NEAR(q.elementAt(4).y, 2 * (-10.0) / 3, 1e-9);  // control (15,-10) raised to cubic form
  // Malformed input: stray numbers and unknown letters are skipped.
  expectPath("5 5 M1 1 X L2 2", {{M, 1, 1}, {L, 2, 2}});
}

TEST(SvgPath, MalformedDataNeverBreaksTheParser) {
  const char *cases[] = {"", "M", "M1", "L5 5", "A1 1 0 1 1", "Z 5 5", "M0 0A1 1 0 1 1 0 0", "M0 0A1e999 1 0 1 1 5 5",
                         "M1e999 1L2 2", "M0 0A1e-300 1e-300 0 1 1 10 10", "M0 0c1 2 3", "....---eee", "M0 0H", "MZMZ"};
  for (const char *c : cases) {
    const QPainterPath p = parseSvgPath(c);
    for (int i = 0; i < p.elementCount(); ++i) {
      EXPECT_TRUE(std::isfinite(p.elementAt(i).x) && std::isfinite(p.elementAt(i).y)) << c;
    }
    EXPECT_LT(p.elementCount(), 64) << c;
  }
}

TEST(SvgPath, ArcsReachTheirEndAndTheCacheParsesOnce) {
  const QPainterPath arc = parseSvgPath("M6 5A9 9 0 1 0 18 5");
  EXPECT_NEAR(arc.currentPosition().x(), 18, 1e-9);
  EXPECT_NEAR(arc.currentPosition().y(), 5, 1e-9);
  // Large counter-clockwise arc of radius 9: it passes far below the chord.
  EXPECT_GT(arc.boundingRect().bottom(), 18);
  const QPainterPath rel = parseSvgPath("M10 10a5 5 0 0 1 10 0");
  EXPECT_NEAR(rel.currentPosition().x(), 20, 1e-9);
  EXPECT_NEAR(rel.boundingRect().top(), 5, 0.05);  // a half circle above the chord
  const int before = svgPathCacheSize();
  const QPainterPath &a = cachedSvgPath("M6 6h12v12H6z");
  const QPainterPath &b = cachedSvgPath("M6 6h12v12H6z");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(svgPathCacheSize(), before + 1);
  EXPECT_EQ(a.boundingRect(), QRectF(6, 6, 12, 12));
}

const QString kRule = QString(80, '=');

TEST(Licenses, NoticeAndPackageListBlocks) {
  const QStringList blocks = splitLicenseBlocks("a, b\r\ntext one\r\n" + kRule + "\r\nsingle line\n" + kRule + "\nc\nt");
  ASSERT_EQ(blocks.size(), 3);
  auto first = parseNoticeBlock(blocks[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->packages, QStringList({"a", "b"}));
  EXPECT_EQ(first->text, "text one");
  EXPECT_FALSE(parseNoticeBlock(blocks[1]));  // no line break: no entry

  auto names = parseNoticeBlock(" alpha ,, beta \n\n  the text  \n");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->packages, QStringList({"alpha", "beta"}));
  EXPECT_EQ(names->text, "the text");

  auto list = parsePackageListBlock("foo 1.0\nfoo 1.1\n bar 2.0\n\n  MIT  \n", "Native library");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->packages, QStringList({"Native library foo", "Native library bar"}));
  EXPECT_EQ(list->text, "foo 1.0\nfoo 1.1\n bar 2.0\n\nMIT");
  EXPECT_FALSE(parsePackageListBlock("foo 1.0\nno empty line", "x"));
}

void writeFile(const QString &path, const QString &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
}

TEST(Licenses, StreamReadsFilesInOrderAndStopsAtAMissingOne) {
  QTemporaryDir root;
  const QString dir = root.path() + "/" + QuillmereLicenseStream::assetPrefix();
  writeFile(dir + "native_notices.txt", "one\nA\n" + kRule + "\ntwo\nB\n");
  writeFile(dir + "native_notices_external.txt", "three\r\nC\r\n");
  QuillmereLicenseStream stream(root.path());
  QStringList seen;
  try {
    while (auto e = stream.next()) seen << e->packages.join(',');
    ADD_FAILURE() << "the missing studio notices must end the stream with an error";
  } catch (const LicenseAssetError &) {
  }
  EXPECT_EQ(seen, QStringList({"one", "two", "three"}));  // entries before the failure stay

  writeFile(dir + "native_notices_studio.txt", "four\nD");
  writeFile(dir + "native_packages.txt", "zlib 1.2\n\nZlib licence");
  QuillmereLicenseStream full(root.path());
  int count = 0;
  std::optional<LicenseEntry> last;
  while (auto e = full.next()) {
    ++count;
    last = e;
  }
  EXPECT_EQ(count, 5);
  EXPECT_EQ(last->packages, QStringList({"Native library zlib"}));
}

TEST(Licenses, ShippedAssetsParseAndRegisterOnce) {
  qputenv("QUILLMERE_ASSET_DIR", QM_SOURCE_DIR "/app/assets");
  registerQuillmereLicenses();
  registerQuillmereLicenses();
  EXPECT_EQ(LicenseRegistry::instance().sourceCount(), 1);
  QString error;
  const auto entries = LicenseRegistry::instance().collect(&error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_GE(entries.size(), 5u);
  for (const LicenseEntry &e : entries) {
    EXPECT_FALSE(e.packages.isEmpty());
    EXPECT_FALSE(e.text.isEmpty());
  }
}

}  // namespace
