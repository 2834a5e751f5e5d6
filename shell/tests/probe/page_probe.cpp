// The app's test build: the real interface, with a script that writes what the page shows to the log
// (its text and the values of its fields) each time that changes.

#include "page_probe.h"

namespace nubo::shell {

std::string_view pageProbeScript() {
    return R"JS(
(function () {
  var last = "";
  setInterval(function () {
    if (!document.body) return;
    var fields = Array.prototype.map.call(document.querySelectorAll("input, textarea"), function (field) {
      return field.value;
    });
    var shown = JSON.stringify({ text: document.body.innerText, fields: fields });
    if (shown !== last) {
      last = shown;
      console.log("probe: " + shown);
    }
  }, 200);
})();
)JS";
}

} // namespace nubo::shell
