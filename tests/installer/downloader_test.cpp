// Whole installation runs against test mirrors on loopback.
#include "installer/downloader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/installer/install_fixture.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::InstallFixture;
using test::MirrorSetup;
using test::readFile;

constexpr int64_t MiB = 1 << 20;

class DownloaderTest : public InstallFixture {
 protected:
  void expectInstalled(const DownloadStatus& status) {
    EXPECT_EQ(status.state, "done") << status.msg;
    EXPECT_EQ(status.msg, "内核装好了");
    EXPECT_EQ(status.pct, 100);
    EXPECT_EQ(status.version, "v2.6.4");
    EXPECT_TRUE(coreInstalled(core));
    EXPECT_FALSE(std::filesystem::exists(core / "easytier-web"));
    EXPECT_EQ(readFile(core / "VERSION.txt"), "v2.6.4\n");
  }
};

TEST_F(DownloaderTest, StatusBeforeAnyRun) {
  startMirrors({{}});
  EXPECT_EQ(downloadJson(downloader().Snapshot()),
            nlohmann::json::parse(R"({"state":"","msg":"","pct":0,"got":0,"total":0,"speed":0,
              "mirror":"","version":"","tried":null,"active":null})"));
  EXPECT_EQ(downloader().knownVersion(), "v2.6.4");
}

TEST_F(DownloaderTest, InstallsFromThreeMirrorsAtOnce) {
  startMirrors({{.rate = 4 * MiB}, {.rate = 4 * MiB}, {.rate = 4 * MiB}});
  auto opts = options();
  test::fetchEveryChunkOnce(opts.timings.fetch);
  makeDownloader(opts);
  downloader().Start();
  auto status = waitForEnd();
  expectInstalled(status);
  EXPECT_TRUE(status.tried.empty());  // the parallel download did it alone
  EXPECT_EQ(status.total, static_cast<int64_t>(package().size()));
  EXPECT_TRUE(sawMessage("正在给各个镜像测速…"));
  EXPECT_TRUE(sawMessage("3 个镜像同时下载中"));
  // The programs are the package's, ready to run.
  EXPECT_EQ(readFile(core / coreProgramName()).size(), 6'500'000u);
  using std::filesystem::perms;
  EXPECT_NE(std::filesystem::status(core / coreProgramName()).permissions() & perms::owner_exec,
            perms::none);
  // Each mirror: its speed probe, which told the size as well, and at least one run of chunks.
  // The fastest measured mirror gets three workers, the next two, the last one; the probe's
  // connection is taken over by a worker (a probe cut short by its deadline may have needed one of
  // its own).
  const auto order = downloader().order("auto");
  ASSERT_EQ(order.size(), 3u);
  const int workers[] = {3, 2, 1};
  for (int rank = 0; rank < 3; ++rank) {
    const auto& server = servers[order[rank].id.back() - '0'];
    EXPECT_GE(server->requestCount(), 2) << order[rank].name;
    EXPECT_LE(server->connectionCount(), workers[rank] + 1) << order[rank].name;
  }
  // Progress never went backwards while downloading.
  double pct = 0;
  for (const auto& s : seen) {
    if (s.state != "downloading") continue;
    EXPECT_GE(s.pct, pct);
    EXPECT_LE(s.pct, 97);
    pct = s.pct;
  }
}

TEST_F(DownloaderTest, AChunkStalledMidwayIsFetchedAgainByAnotherWorker) {
  // The stalled request would only time out after a minute: the install finishes in time only if
  // an idle worker fetches the chunk a second time.
  startMirrors(
      {{.rate = 8 * MiB, .fault = "stall:300000@3"}, {.rate = 8 * MiB}, {.rate = 8 * MiB}});
  auto opts = options();
  opts.timings.fetch.chunkWatchdog = 60s;
  makeDownloader(opts);
  downloader().Start();
  auto status = waitForEnd();
  expectInstalled(status);
  EXPECT_TRUE(status.tried.empty());
}

TEST_F(DownloaderTest, WorkersOfAMirrorAnsweringRangesWithTheWholeFileDropOut) {
  // From its second request on (after the speed probe, which told the size) the mirror ignores
  // ranges.
  startMirrors({{.rate = 4 * MiB}, {.rate = 4 * MiB, .fault = "full200@2+"}, {.rate = 4 * MiB}});
  downloader().Start();
  auto status = waitForEnd();
  expectInstalled(status);
  EXPECT_TRUE(status.tried.empty());
  // Each of its workers failed exactly four times in a row and ended.
  const int chunkRequests = servers[1]->requestCount() - 1;
  EXPECT_GE(chunkRequests, 4);
  EXPECT_EQ(chunkRequests % 4, 0) << chunkRequests;
}

TEST_F(DownloaderTest, AFourthMirrorIsNotEvenAskedForTheSize) {
  // Measured slowest, so it comes fourth in the order; three mirrors are enough.
  startMirrors({{.rate = 16 * MiB}, {.rate = 16 * MiB}, {.rate = 16 * MiB}, {.rate = 2 * MiB}});
  downloader().Start();
  expectInstalled(waitForEnd());
  EXPECT_EQ(servers[3]->requestCount(), 1);  // its speed probe only
}

TEST_F(DownloaderTest, AMirrorReportingAnotherSizeIsLeftOut) {
  // The slow one is measured last, so the first accepted size is the right one.
  startMirrors(
      {{.rate = 16 * MiB}, {.rate = 16 * MiB}, {.rate = 2 * MiB, .fault = "badrange:123456"}});
  downloader().Start();
  expectInstalled(waitForEnd());
  EXPECT_EQ(servers[2]->requestCount(), 1);  // its speed probe told its size
}

TEST_F(DownloaderTest, WithoutRangesMirrorsAreTriedOneByOneFastestFirst) {
  // Measured fastest: 1, then 2, then 0. Mirror 1 fails its full download with 404.
  startMirrors({{.rate = 2 * MiB, .fault = "full200"},
                {.fault = "full200@1-2,status:404@3+"},
                {.rate = 8 * MiB, .fault = "full200"}});
  downloader().Start();
  auto status = waitForEnd();
  expectInstalled(status);
  EXPECT_EQ(status.tried, (std::vector<std::string>{"镜像1", "镜像2"}));
  EXPECT_EQ(servers[0]->requestCount(), 2);  // never needed for the package itself
}

TEST_F(DownloaderTest, WhenEveryMirrorFailsTheLastErrorIsShown) {
  startMirrors({{.fault = "status:404"}, {.fault = "status:404"}});
  downloader().Start();
  auto status = waitForEnd();
  EXPECT_EQ(status.state, "failed");
  // Every probe failed, so every score is -1 and the table order stands.
  EXPECT_EQ(status.msg, "所有镜像都没下下来，最后一个错误是 镜像1：HTTP 404");
  EXPECT_EQ(status.tried, (std::vector<std::string>{"镜像0", "镜像1"}));
  EXPECT_FALSE(sawMessage("正在分配下载连接…"));  // no candidates for the parallel download
}

TEST_F(DownloaderTest, AFixedMirrorIsUsedAloneWithoutProbing) {
  startMirrors({{.rate = 16 * MiB}, {.rate = 16 * MiB}, {.rate = 16 * MiB}});
  {
    auto locked = config.lock();
    locked->mirrorMode = "m2";
  }
  downloader().Start();
  expectInstalled(waitForEnd());
  EXPECT_EQ(servers[0]->requestCount(), 0);
  EXPECT_EQ(servers[1]->requestCount(), 0);
  // The size request and the four workers' runs of the seven chunks.
  EXPECT_GE(servers[2]->requestCount(), 5);
  EXPECT_FALSE(sawMessage("正在给各个镜像测速…"));
}

TEST_F(DownloaderTest, APackageThatFailsItsDigestTouchesNothing) {
  std::string damaged = package();
  damaged[damaged.size() / 2] ^= 0x01;
  startMirrors({{.content = damaged}, {.content = damaged}});
  std::filesystem::create_directories(core);
  test::writeFile(core / "keep.txt", "mine");
  downloader().Start();
  auto status = waitForEnd();
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.msg,
            "下载到的内核和官方发布的对不上（可能镜像出了问题），已经丢掉了。换个镜像重新下载试试");
  EXPECT_TRUE(status.tried.empty());  // a bad package ends the run; no other mirror is tried
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(core), {}), 1);
  EXPECT_EQ(readFile(core / "keep.txt"), "mine");
}

TEST_F(DownloaderTest, APackageMissingFromTheDigestTableIsRefusedBeforeAnyDownload) {
  startMirrors({{}});
  auto opts = options();
  opts.digests.clear();
  makeDownloader(opts);
  downloader().Start();
  auto status = waitForEnd();
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.msg, "不认识 easytier-linux-x86_64-v2.6.4.zip 这个安装包，不敢装");
  EXPECT_FALSE(std::filesystem::exists(core));
  EXPECT_EQ(servers[0]->connectionCount(), 0);  // not even a speed probe
}

TEST_F(DownloaderTest, ASecondStartCancelsTheFirstWhoseOutcomeNeverShows) {
  startMirrors({{.rate = 2 * MiB}, {.rate = 2 * MiB}, {.rate = 2 * MiB}});
  downloader().Start();
  ASSERT_TRUE(test::waitFor([&] { return downloader().Snapshot().got > 0; }));
  downloader().Start();
  // A fresh status: the new run may already have moved on to its next step, but its progress
  // only shows with the first tick.
  auto afterRestart = downloader().Snapshot();
  EXPECT_EQ(afterRestart.got, 0);
  EXPECT_THAT(afterRestart.msg, testing::AnyOf("正在准备…", "正在分配下载连接…"));
  EXPECT_TRUE(afterRestart.activeMirrors.empty());
  seen.clear();
  auto status = waitForEnd(30s);
  expectInstalled(status);
  for (const auto& s : seen) EXPECT_NE(s.state, "failed") << s.msg;
}

TEST_F(DownloaderTest, ProbesAreFiledPerMirrorAndShownWithTheCustomMirrors) {
  startMirrors({{}, {.fault = "status:404"}});
  {
    auto locked = config.lock();
    locked->customMirrors = {"", "http://127.0.0.1:9/"};
  }
  downloader().ProbeAll({});
  auto views = downloader().Mirrors();
  ASSERT_EQ(views.size(), 3u);
  ASSERT_TRUE(views[0].probe);
  EXPECT_EQ(views[0].probe->state, "ok");
  EXPECT_GT(views[0].probe->kbps, 0);
  EXPECT_GT(views[0].probe->at, 0);
  ASSERT_TRUE(views[1].probe);
  EXPECT_EQ(views[1].probe->state, "fail");
  EXPECT_EQ(views[1].probe->err, "HTTP 404");
  EXPECT_EQ(views[2].mirror.id, "custom-1");
  EXPECT_TRUE(views[2].mirror.custom);
  ASSERT_TRUE(views[2].probe);
  EXPECT_EQ(views[2].probe->err, "连接被拒绝");
}

}  // namespace
}  // namespace tavrin
