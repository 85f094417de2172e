// Extras of the fixture financial detail page.
//   reject=<text>   shows <text> as a heading (a rejection page's title) at load, or,
//                   with rejectat=switch, once the first sheet switch was answered
//   poll=<ms>       a background request to /szc/api/heartbeat every <ms>
//   stale=1         a request to /szc/api/stale when the sheet selector is first
//                   opened (before any switch), which the test may answer late
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  function heading(text) {
    var h = document.createElement("h1");
    h.textContent = text;
    document.body.insertBefore(h, document.body.firstChild);
  }
  var reject = params.get("reject");
  if (reject && params.get("rejectat") !== "switch") heading(reject);
  if (reject && params.get("rejectat") === "switch") {
    var shown = false;
    var original = window.fetch;
    window.fetch = function () {
      return original.apply(this, arguments).then(function (response) {
        if (!shown) { shown = true; heading(reject); }
        return response;
      });
    };
  }
  var poll = Number(params.get("poll") || "0");
  if (poll > 0) {
    setInterval(function () { fetch("/szc/api/heartbeat").catch(function () {}); }, poll);
  }
  if (params.get("stale") === "1") {
    var input = document.getElementById("sheet-input");
    var fired = false;
    input.addEventListener("click", function () {
      if (fired) return;
      fired = true;
      fetch("/szc/api/stale").catch(function () {});
    }, true);
  }
})();
