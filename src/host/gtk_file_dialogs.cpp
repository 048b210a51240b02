#include "host/gtk_file_dialogs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/gtk_main_call.h"
#include "host/gtk_window_host.h"

namespace quorvane::host {
namespace {

// A dialog waits for the user; the bound only keeps a stuck main loop from holding the
// command thread forever.
constexpr std::chrono::hours kDialogBound{12};

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Extensions match in any letter case.
      std::string pattern = "*.";
      for (char c : ext) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void set_default_path(GtkFileChooser* chooser, const DialogRequest& request) {
  if (request.default_path.empty()) return;
  std::filesystem::path p(request.default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (request.kind == DialogRequest::Kind::save) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

template <typename List>
bool is_one_of(std::string_view ext, const List& list) {
  return std::ranges::any_of(list,
                             [&](std::string_view e) { return equals_ignoring_case(ext, e); });
}

constexpr std::array<std::string_view, 6> kContainerExtensions = {"mp4",  "m4v", "mov",
                                                                  "webm", "mkv", "gif"};
constexpr std::array<std::string_view, 9> kImageExtensions = {"png",  "jpg", "jpeg", "tif", "tiff",
                                                              "webp", "bmp", "tga",  "exr"};

// The name a saved file gets when the chosen filter's first extension is added the way the
// file's writer adds it, so the writer then keeps it; none when the name stays as typed. A
// name without an extension gets it appended. A name with another extension: a project or a
// support archive has that extension replaced; a video or an image has it appended unless it
// is already one of its kind; other files keep it.
std::optional<std::filesystem::path> completed_name(GtkFileChooser* chooser,
                                                    const DialogRequest& request,
                                                    const std::filesystem::path& chosen) {
  const DialogFilter* filter = request.filters.empty() ? nullptr : &request.filters.front();
  if (GtkFileFilter* shown = gtk_file_chooser_get_filter(chooser)) {
    const char* name = gtk_file_filter_get_name(shown);
    for (const auto& f : request.filters) {
      if (name != nullptr && f.name == name) filter = &f;
    }
  }
  if (filter == nullptr || filter->extensions.empty() || filter->extensions.front().empty()) {
    return std::nullopt;
  }
  const std::string& ext = filter->extensions.front();
  const std::string typed = chosen.filename().extension().string();
  if (typed.empty()) return std::filesystem::path(chosen.string() + "." + ext);
  const std::string_view own = std::string_view(typed).substr(1);
  std::filesystem::path replaced = chosen;
  replaced.replace_extension(ext);
  // A support archive keeps only ".zip" in small letters: its writer replaces any other.
  if (ext == "zip") return own == ext ? std::nullopt : std::optional(replaced);
  if (is_one_of(own, filter->extensions)) return std::nullopt;
  if (equals_ignoring_case(ext, "qvane")) return replaced;
  const bool video = is_one_of(ext, kContainerExtensions);
  const bool image = is_one_of(ext, kImageExtensions);
  if ((video && !is_one_of(own, kContainerExtensions)) ||
      (image && !is_one_of(own, kImageExtensions))) {
    return std::filesystem::path(chosen.string() + "." + ext);
  }
  return std::nullopt;
}

// Asks whether an existing file may be replaced, in the words of GTK's own question.
bool confirm_replace(GtkWindow* parent, const std::filesystem::path& file) {
  GtkWidget* ask = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      "A file named \u201c%s\u201d already exists.  Do you want to replace it?",
      file.filename().c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(ask),
      "The file already exists in \u201c%s\u201d.  Replacing it will overwrite its contents.",
      file.parent_path().filename().c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
  const bool replace = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(ask);
  return replace;
}

json::Value run_dialog(GtkWindow* parent, const DialogRequest& first_request) {
  const bool save = first_request.kind == DialogRequest::Kind::save;
  GtkFileChooserAction action = save                      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : first_request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title =
      first_request.title.empty() ? (save ? "Save" : "Open") : first_request.title.c_str();
  DialogRequest request = first_request;
  for (;;) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title, parent, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
    // The chooser does not ask about replacing a file: it would ask only about the name as it
    // stands when the chooser answers, and its entry may complete a typed name to an existing
    // file's at any moment and then answer without asking. Every saved name is asked about
    // below, once it is final.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, request.filters);
    set_default_path(chooser, request);

    json::Value answer;
    std::optional<std::filesystem::path> saved;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      json::Value paths = json::Value::array();
      for (GSList* it = files; it != nullptr; it = it->next) {
        paths.push_back(std::string(static_cast<const char*>(it->data)));
      }
      g_slist_free_full(files, g_free);
      if (!save && request.multiple) {
        answer = paths;
      } else if (!paths.empty()) {
        answer = paths.front();
      }
      // A saved name gets the filter's extension here, as its writer would add it
      // afterwards, and an existing file of the final name is asked about before it is
      // replaced.
      if (save && !paths.empty()) {
        const std::filesystem::path chosen = paths.front().get<std::string>();
        saved = completed_name(chooser, request, chosen).value_or(chosen);
      }
    }
    g_object_unref(native);
    if (!saved) return answer;
    std::error_code ec;
    if (!std::filesystem::exists(*saved, ec) || confirm_replace(parent, *saved)) {
      return json::Value(saved->string());
    }
    // Not replaced: the chooser comes back with the final name.
    request.default_path = saved->string();
  }
}

// The automation's answers while they last, then the chooser.
class AnsweredFirstDialogs final : public FileDialogs {
public:
  AnsweredFirstDialogs(std::size_t count, std::unique_ptr<QueuedFileDialogs> answers,
                       std::shared_ptr<FileDialogs> chooser)
      : left_(count), answers_(std::move(answers)), chooser_(std::move(chooser)) {}
  std::expected<json::Value, std::string> show(std::string_view window_label,
                                               const DialogRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      if (left_ > 0) {
        --left_;
        return answers_->show(window_label, request);
      }
    }
    return chooser_->show(window_label, request);
  }

private:
  std::mutex mutex_;
  std::size_t left_;
  std::unique_ptr<QueuedFileDialogs> answers_;
  std::shared_ptr<FileDialogs> chooser_;
};

}  // namespace

std::shared_ptr<FileDialogs> product_file_dialogs(
    std::function<GtkWindow*(std::string_view label)> parent_of) {
  auto chooser = std::make_shared<GtkFileDialogs>(std::move(parent_of));
  const char* text = std::getenv(kAutomationDialogAnswersVariable);
  if (text == nullptr || !webdriver_automation_switched_on()) return chooser;
  auto answers = std::make_unique<QueuedFileDialogs>();
  if (auto pushed = answers->push_answers(text); !pushed) {
    std::fprintf(stderr, "%s refused: %s\n", kAutomationDialogAnswersVariable,
                 pushed.error().c_str());
    return chooser;
  }
  const std::size_t count = json::Value::parse(text, nullptr, false).size();
  return std::make_shared<AnsweredFirstDialogs>(count, std::move(answers), std::move(chooser));
}

GtkFileDialogs::GtkFileDialogs(std::function<GtkWindow*(std::string_view label)> parent_of)
    : parent_of_(std::move(parent_of)) {}

std::expected<json::Value, std::string> GtkFileDialogs::show(std::string_view window_label,
                                                             const DialogRequest& request) {
  std::string label(window_label);
  return call_on_main<json::Value>(
      [this, label, request]() -> std::expected<json::Value, std::string> {
        GtkWindow* parent = parent_of_ ? parent_of_(label) : nullptr;
        return run_dialog(parent, request);
      },
      kDialogBound);
}

}  // namespace quorvane::host
