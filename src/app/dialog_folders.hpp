// Where the native file dialogs start. A path the page gives in full is honoured;
// when it gives only a name (or nothing), a dialog starts in the folder the user last
// chose in a dialog during this run, else in the download folder, else in home:
// never in whatever working folder the program was started from.
#pragma once

#include <optional>
#include <string>

namespace palomir {

struct DialogStart {
  std::string folder;  // the folder shown first
  std::string name;    // save dialogs: the name proposed, "" for none
  std::string select;  // open dialogs: the file selected at first, "" for none
};

class DialogFolders {
 public:
  // `downloads` is the user's download folder, "" when none is configured.
  DialogFolders(std::string downloads, std::string home);

  DialogStart start(const std::optional<std::string>& default_path, bool saving) const;
  // Called with the path the user accepted; `chose_folder` when the dialog picked a folder,
  // which is then remembered itself rather than its parent.
  void remember(const std::string& chosen, bool chose_folder);

 private:
  std::string usual_folder() const;

  std::string downloads_;
  std::string home_;
  std::string last_chosen_;
};

}  // namespace palomir
