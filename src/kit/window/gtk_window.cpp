// The GTK window host: window, web view, quit from any thread, file chooser.
#include "kit/window/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/fs_list.h"

namespace tarvo::kit {
namespace {

using DialogAnswer = Result<std::optional<std::string>>;

// One dialog request waiting for the user; answered exactly once.
struct PendingDialog {
  DialogRequest request;
  std::promise<DialogAnswer> answer;
  bool answered = false;                    // guarded by Host::mu
  GtkFileChooserNative* chooser = nullptr;  // while shown
  gpointer shown_with = nullptr;            // its response handler's data
};

// State shared by the host's functions; all GTK calls happen on the
// thread that runs the window.
struct Host {
  std::mutex mu;
  bool running = false;  // inside run's loop
  // Set when a run has ended: dialogs asked for afterwards are refused.
  // Before the loop first turns they wait for it (the application asks
  // only once it has handed the window its address).
  bool ended = false;
  GtkWidget* window = nullptr;
  std::vector<std::shared_ptr<PendingDialog>> dialogs;

  void Answer(const std::shared_ptr<PendingDialog>& d, DialogAnswer a) {
    std::lock_guard lock(mu);
    if (d->answered) return;
    d->answered = true;
    d->answer.set_value(std::move(a));
    std::erase(dialogs, d);
  }
};

// GTK 3 matches patterns with case; the page's chooser and the user do
// not ("TONE.WAV" is audio too), so letters become both-case classes.
std::string AnyCase(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      char lower = static_cast<char>(c | 0x20);
      out += {'[', lower, static_cast<char>(lower - 0x20), ']'};
    } else {
      out += c;
    }
  }
  return out;
}

struct ShowArgs {
  std::shared_ptr<Host> host;
  std::shared_ptr<PendingDialog> dialog;
};

void OnChooserResponse(GtkNativeDialog* native, gint response, gpointer data) {
  auto* args = static_cast<ShowArgs*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      path = file;
      g_free(file);
    }
  }
  args->dialog->chooser = nullptr;
  args->dialog->shown_with = nullptr;
  args->host->Answer(args->dialog, std::move(path));
  g_object_unref(native);
  delete args;
}

// Runs on the window's thread.
gboolean ShowChooser(gpointer data) {
  auto* args = static_cast<ShowArgs*>(data);
  Host& host = *args->host;
  PendingDialog& d = *args->dialog;
  GtkWindow* parent = nullptr;
  {
    std::lock_guard lock(host.mu);
    if (d.answered) {  // the window went away first
      delete args;
      return G_SOURCE_REMOVE;
    }
    parent = host.window != nullptr ? GTK_WINDOW(host.window) : nullptr;
  }
  bool folders = d.request.choose == ChooseKind::Folders;
  std::string title = d.request.title.empty() ? (folders ? "Choose Folder" : "Open File") : d.request.title;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      folders ? "_Choose" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!folders) {
    for (const FileFilter& f : d.request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& p : SplitPatterns(f.pattern)) gtk_file_filter_add_pattern(filter, AnyCase(p).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
  }
  d.chooser = chooser;
  d.shown_with = args;
  g_signal_connect(chooser, "response", G_CALLBACK(OnChooserResponse), args);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return G_SOURCE_REMOVE;
}

gboolean QuitLoop(gpointer data) {
  auto* host = static_cast<std::shared_ptr<Host>*>(data);
  GtkWidget* window = nullptr;
  {
    std::lock_guard lock((*host)->mu);
    window = (*host)->running ? (*host)->window : nullptr;
  }
  // Destroying the window ends the loop through its "destroy" handler.
  if (window != nullptr) gtk_widget_destroy(window);
  delete host;
  return G_SOURCE_REMOVE;
}

Status RunWindow(const std::shared_ptr<Host>& host, const WindowOptions& options, const std::string& address) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);

  GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
                     options.background.a / 255.0};
  // The window's own colour shows before the page paints.
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* colour = gdk_rgba_to_string(&background);
  std::string rule = std::string("window { background-color: ") + colour + "; }";
  g_free(colour);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Site data (the page's local storage) lives in the user's data folder,
  // not in a throw-away one, so settings the page keeps survive a restart
  // together with the fixed origin the kit serves it from.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "tarvo", "webkit", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "tarvo", "webkit", nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  {
    std::lock_guard lock(host->mu);
    host->window = window;
    host->running = true;
    host->ended = false;
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  gtk_widget_show_all(window);
  gtk_main();

  std::vector<std::shared_ptr<PendingDialog>> open;
  {
    std::lock_guard lock(host->mu);
    host->running = false;
    host->ended = true;
    host->window = nullptr;
    open = host->dialogs;
  }
  // The user cannot answer a dialog of a closed window.
  for (const auto& d : open) {
    if (d->chooser != nullptr) {
      gtk_native_dialog_hide(GTK_NATIVE_DIALOG(d->chooser));
      g_signal_handlers_disconnect_by_data(d->chooser, d->shown_with);
      g_object_unref(d->chooser);
      delete static_cast<ShowArgs*>(d->shown_with);
      d->chooser = nullptr;
      d->shown_with = nullptr;
    }
    host->Answer(d, std::optional<std::string>{});
  }
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return {};
}

}  // namespace

Result<WindowHost> OpenGtkWindowHost() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail(kErrNoDisplay, "no display to open the window on (set DISPLAY, or TARVO_NO_WINDOW to serve only)");
  }
  auto host = std::make_shared<Host>();
  WindowHost out;
  out.run = [host](const WindowOptions& options, const std::string& address) {
    return RunWindow(host, options, address);
  };
  out.quit = [host] { g_idle_add(QuitLoop, new std::shared_ptr<Host>(host)); };
  out.open_dialog = [host](const DialogRequest& request) -> DialogAnswer {
    auto d = std::make_shared<PendingDialog>();
    d->request = request;
    auto answer = d->answer.get_future();
    {
      std::lock_guard lock(host->mu);
      if (host->ended) return Fail(kErrDialogUnavailable, "the window is closed");
      host->dialogs.push_back(d);
    }
    g_idle_add(ShowChooser, new ShowArgs{host, d});
    return answer.get();
  };
  return out;
}

}  // namespace tarvo::kit
