// The GTK window with its WebKitGTK view, under a virtual X server
// (xvfb-run): it opens at the asked size, the page renders, GTK's file
// chooser answers a page's dialog request with a real path, and closing
// the window ends Run after the shutdown hook ran once.
#include "kit/window/gtk_window.h"

#include <gtk/gtk.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kit/raw_http.h"
#include "kit/test_service.h"

namespace tarvo::kit_test {
namespace {

constexpr char kTitle[] = "Kit window test";

// Until `flag` is set, or a minute has gone by.
void WaitFor(const std::atomic<bool>& flag) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!flag && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

GtkWindow* FindWindow(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (t != nullptr && std::string_view(t) == title && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

struct Shot {
  int width = 0, height = 0;
  long background = 0;  // pixels of the window colour rgb(13,17,23)
  long mark = 0;        // pixels of the page's orange box
  long other = 0;
};

// Reads the window's pixels back from the X server.
Shot TakeShot(GtkWindow* window, const std::string& png) {
  Shot s;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  s.width = gdk_window_get_width(gdk);
  s.height = gdk_window_get_height(gdk);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk, 0, 0, s.width, s.height);
  if (pb == nullptr) return s;
  int channels = gdk_pixbuf_get_n_channels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
      const guchar* p = px + y * stride + x * channels;
      if (p[0] == 13 && p[1] == 17 && p[2] == 23)
        ++s.background;
      else if (p[0] > 240 && p[1] > 120 && p[1] < 160 && p[2] < 20)
        ++s.mark;
      else
        ++s.other;
    }
  }
  gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return s;
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = kit::OpenGtkWindowHost();
    ASSERT_TRUE(host) << host.error().message << " (run under xvfb-run)";
    kit::AppOptions options = TestAppOptions(service_);
    options.announce = nullptr;
    app_ = std::make_unique<kit::Application>(std::move(options));
    ASSERT_TRUE(BindTestService(*app_, service_));
    kit::WindowOptions window;
    window.title = kTitle;
    app_->SetWindow(window);
    app_->SetWindowHost(std::move(*host));
    app_->OnShutdown([this] { ++hooks_; });
  }

  TestService service_;
  std::unique_ptr<kit::Application> app_;
  std::atomic<int> hooks_{0};
};

// Polls on the window's thread until `step` answers true or time runs out.
// The source is removed with the Poll, so it never outlives the test.
struct Poll {
  std::function<bool()> step;
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;
  guint source = 0;
  ~Poll() {
    if (source != 0) g_source_remove(source);
  }
};

void StartPolling(Poll* poll) {
  poll->source = g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        bool done = p->step();
        if (!done && std::chrono::steady_clock::now() > p->deadline) {
          p->timed_out = true;
          if (GtkWindow* w = FindWindow(kTitle)) gtk_window_close(w);
          done = true;
        }
        if (done) p->source = 0;
        return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      poll);
}

TEST_F(GtkWindowTest, OpensAtItsSizeRendersThePageAndClosesOnce) {
  Shot shot;
  int width = 0, height = 0;
  std::atomic<bool> ready{false};
  service_.OnReady([&] { ready = true; });
  std::string png = (std::filesystem::current_path() / "kit_window.png").string();
  Poll poll{[&] {
              GtkWindow* w = FindWindow(kTitle);
              if (w == nullptr || !ready) return false;
              gtk_window_get_size(w, &width, &height);
              shot = TakeShot(w, png);
              if (shot.mark < 1000) return false;  // not painted yet
              gtk_window_close(w);                 // as the user does
              return true;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(90)};
  StartPolling(&poll);

  auto st = app_->Run();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_FALSE(poll.timed_out) << "the page never rendered; see " << png << " (orange " << shot.mark << ", background "
                               << shot.background << ", other " << shot.other << ")";
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  EXPECT_GT(shot.mark, 40000);         // the page's 400x200 box
  EXPECT_GT(shot.background, 100000);  // the page's background colour
  EXPECT_EQ(hooks_.load(), 1);
}

TEST_F(GtkWindowTest, TheNativeChooserAnswersWithARealPathAndQuitEndsRun) {
  ASSERT_TRUE(app_->Start());
  std::string cookie = SessionCookie(*app_);
  auto file = std::filesystem::temp_directory_path() / ("kit-window-" + std::to_string(::getpid()) + ".WAV");
  std::ofstream(file) << "x";

  std::atomic<bool> answered{false};
  // The dialog needs the window: ask only once it is on the screen, since
  // Run may not have opened it yet when this thread gets going.
  std::atomic<bool> window_up{false};
  auto answer = std::async(std::launch::async, [&] {
    WaitFor(window_up);
    RawResponse r = Exchange(app_->Port(), {"POST",
                                            "/kit/dialog/open",
                                            {{"Cookie", cookie}},
                                            R"({"title": "Choose Audio File", "filters": [)"
                                            R"({"name": "Audio", "pattern": "*.wav;*.mp3"}], "folders": false})"});
    answered = true;
    app_->Quit();  // from a thread that is not the window's
    return r;
  });

  // The chooser loads its folder in the background and refuses to answer
  // until the file is really selected, so keep at it until it has.
  Poll poll{[&] {
              if (answered) return true;
              if (FindWindow(kTitle) != nullptr) window_up = true;
              GtkWindow* chooser = FindWindow("Choose Audio File");
              if (chooser == nullptr || !GTK_IS_FILE_CHOOSER(chooser)) return false;
              gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
              bool selected = now != nullptr && file.string() == now;
              g_free(now);
              if (!selected) {
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), file.c_str());
              } else {
                gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
              }
              return false;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(90)};
  StartPolling(&poll);

  auto st = app_->Run();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_FALSE(poll.timed_out) << "no file chooser appeared";
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  RawResponse r = answer.get();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body, nullptr, false).value("result", Json()), Json(file.string()));
  EXPECT_EQ(hooks_.load(), 1);
  std::filesystem::remove(file);
}

TEST_F(GtkWindowTest, SigtermClosesTheWindowAfterTheShutdownHook) {
  std::atomic<bool> ready{false};
  service_.OnReady([&] { ready = true; });
  bool sent = false;
  Poll poll{[&] {
              if (!ready || FindWindow(kTitle) == nullptr) return false;
              sent = ::raise(SIGTERM) == 0;  // Run's own handler takes it
              return true;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(90)};
  StartPolling(&poll);
  auto st = app_->Run();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_FALSE(poll.timed_out);
  EXPECT_TRUE(sent);
  EXPECT_EQ(hooks_.load(), 1);
  EXPECT_EQ(FindWindow(kTitle), nullptr);
}

TEST_F(GtkWindowTest, AChooserStillOpenWhenTheWindowGoesAwayAnswersCancelled) {
  ASSERT_TRUE(app_->Start());
  std::string cookie = SessionCookie(*app_);
  std::atomic<bool> window_up{false};  // as in the chooser test above
  auto answer = std::async(std::launch::async, [&] {
    WaitFor(window_up);
    return Exchange(
        app_->Port(),
        {"POST", "/kit/dialog/open", {{"Cookie", cookie}}, R"({"title": "Share Extension Folder", "folders": true})"});
  });
  Poll poll{[&] {
              if (FindWindow(kTitle) != nullptr) window_up = true;
              if (FindWindow("Share Extension Folder") == nullptr) return false;
              app_->Quit();
              return true;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(90)};
  StartPolling(&poll);
  auto st = app_->Run();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_FALSE(poll.timed_out) << "no file chooser appeared";
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  RawResponse r = answer.get();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body, nullptr, false), Json::parse(R"({"result": null})"));
  EXPECT_EQ(hooks_.load(), 1);
}

}  // namespace
}  // namespace tarvo::kit_test
