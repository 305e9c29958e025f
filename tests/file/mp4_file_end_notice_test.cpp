// The end-of-file notice: a window message posted once when a reader reaches
// the end, re-armed by Rewind and by a new open, not by a seek.
#include <gtest/gtest.h>

#include "engine/play_port.h"
#include "file/mp4_file.h"
#include "platform/window.h"
#include "recording_fixture.h"
#include "support/x_server_test.h"

namespace {

using namespace tavro;
using namespace tavro::filetest;

constexpr uint32_t kEndMsg = 0x0400 + 77;
// Bound for "nothing more arrives": long enough for a message already posted
// to reach the test's client, not a measurement.
constexpr int kQuietMs = 300;

class Mp4FileEndNotice : public tavro::test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    window_ = x().CreateWindow(0, 0, 64, 48);
    ASSERT_NE(window_, 0u);
    atom_ = x().Atom(platform::kWindowMessageAtom);
  }

  // Video and audio, the last frame possibly cut.
  void MakeFile(const TempFile &file, bool cut_last_audio = false,
                uint32_t oversize_video_at_2 = 0) {
    Layout l(kStreamVideoAudio);
    l.Key(0, 0, 2000);
    l.Audio(1, 0);
    if (oversize_video_at_2)
      l.Frame(Layout::Head(0, 2, 40, oversize_video_at_2));
    else
      l.Video(2, 40);
    l.Key(3, 80, 2000);
    l.Audio(4, 80);
    if (cut_last_audio) l.Cut(Layout::Head(kFrameTypeAudio, 5, 120, 320), 100);
    l.Save(file);
  }

  void ExpectOneNotice(uint32_t port) {
    const auto msg = x().WaitClientMessage(window_);
    ASSERT_TRUE(msg) << "no end notice";
    EXPECT_EQ(msg->type, atom_);
    EXPECT_EQ(msg->format, 32);
    EXPECT_EQ(msg->data32[0], kEndMsg);
    EXPECT_EQ(msg->data32[1], port);
    EXPECT_EQ(msg->data32[2], 0u);
    EXPECT_TRUE(x().NoClientMessage(window_, kQuietMs)) << "a second notice";
  }

  uint32_t window_ = 0;
  uint32_t atom_ = 0;
};

TEST_F(Mp4FileEndNotice, PostedOnceReArmedByRewindNotBySeek) {
  TempFile file;
  MakeFile(file);
  auto reader = NewReader();
  reader->SetFileEndMsg(window_, kEndMsg);
  ASSERT_EQ(reader->Open(file.c_str(), 7), 1);

  EXPECT_EQ(ReadAllVideo(*reader).size(), 3u);
  ExpectOneNotice(7);
  // Every later call returns 0 at once and posts nothing; the audio reader
  // shares the notice.
  EXPECT_TRUE(ReadAllVideo(*reader).empty());
  EXPECT_EQ(ReadAllAudio(*reader).size(), 2u);
  EXPECT_TRUE(x().NoClientMessage(window_, kQuietMs));

  // A seek back into the file and a second run to the end: nothing.
  ASSERT_EQ(reader->SeekKeyFrame(0, kLookupFrameIndex), 1);
  EXPECT_EQ(ReadAllVideo(*reader).size(), 3u);
  EXPECT_TRUE(x().NoClientMessage(window_, kQuietMs));

  // Rewind arms it again.
  reader->Rewind();
  EXPECT_FALSE(reader->EndPosted());
  EXPECT_EQ(ReadAllVideo(*reader).size(), 3u);
  ExpectOneNotice(7);

  // So do Close and the next Open; the registration survives them.
  reader->Close();
  ASSERT_EQ(reader->Open(file.c_str(), 8), 1);
  EXPECT_EQ(ReadAllAudio(*reader).size(), 2u);
  ExpectOneNotice(8);
}

TEST_F(Mp4FileEndNotice, NothingWithoutWindowOrMessageUntilRegistered) {
  struct Case {
    bool window;
    uint32_t message;
  };
  for (const Case c : {Case{false, kEndMsg}, Case{true, 0}}) {
    SCOPED_TRACE(c.window ? "message 0" : "no window");
    TempFile file;
    MakeFile(file);
    auto reader = NewReader();
    reader->SetFileEndMsg(c.window ? window_ : 0, c.message);
    ASSERT_EQ(reader->Open(file.c_str(), 2), 1);
    ReadAllVideo(*reader);
    EXPECT_FALSE(reader->EndPosted());
    EXPECT_TRUE(x().NoClientMessage(window_, kQuietMs));
    // Registered afterwards: the next call at the end posts it.
    reader->SetFileEndMsg(window_, kEndMsg);
    EXPECT_TRUE(ReadAllVideo(*reader).empty());
    EXPECT_TRUE(reader->EndPosted());
    ExpectOneNotice(2);
  }
}

TEST_F(Mp4FileEndNotice, DroppedFrameIsNoEnd) {
  TempFile file;
  MakeFile(file, false, kMaxVideoPayload + 1);
  auto reader = NewReader();
  reader->SetFileEndMsg(window_, kEndMsg);
  ASSERT_EQ(reader->Open(file.c_str(), 1), 1);
  EXPECT_EQ(ReadAllVideo(*reader).size(), 1u);  // stops at the dropped frame
  EXPECT_FALSE(reader->EndPosted());
  EXPECT_TRUE(x().NoClientMessage(window_, kQuietMs));
  EXPECT_EQ(ReadAllVideo(*reader).size(), 1u);  // the key frame after it
  ExpectOneNotice(1);
}

TEST_F(Mp4FileEndNotice, CutLastAudioFramePostsOnTheNextCall) {
  TempFile file;
  MakeFile(file, true);
  auto reader = NewReader();
  reader->SetFileEndMsg(window_, kEndMsg);
  ASSERT_EQ(reader->Open(file.c_str(), 4), 1);
  EXPECT_EQ(ReadAllAudio(*reader).size(), 2u);  // ends at the cut frame
  EXPECT_FALSE(reader->EndPosted());
  EXPECT_TRUE(ReadAllAudio(*reader).empty());
  ExpectOneNotice(4);
}

TEST_F(Mp4FileEndNotice, ThroughTheExports) {
  constexpr uint32_t kPort = 13;
  EXPECT_EQ(TAVRO_MP4Play_SetFileEndMsg(64, window_, kEndMsg), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetFileEndMsg(0xFFFFFFFFu, window_, kEndMsg), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetFileEndMsg(kPort, window_, kEndMsg), 1);
  TempFile file;
  MakeFile(file);
  CMP4File &reader = Port(kPort).mp4File;
  ASSERT_EQ(reader.Open(file.c_str(), kPort), 1);
  ReadAllVideo(reader);
  ExpectOneNotice(kPort);
  reader.Close();
  // Turned off again for the port's later users.
  EXPECT_EQ(TAVRO_MP4Play_SetFileEndMsg(kPort, 0, 0), 1);
}

}  // namespace
