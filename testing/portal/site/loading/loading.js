// Slow-portal behaviours shared by the fixture query pages, switched on by the page's
// query options (with none of them the pages behave as before):
//  - rowsdelay=<ms>: from the press of 查询 on, the result table shows a loading row
//    (loadingtext=<text>, default 加载中) in place of its rows, and the reply's rows
//    come <ms> after the reply; rowsdelay=never: they never come. Whatever else the
//    page shows (the invoice pager's old total) stays until the rows come.
//    loadmask=1: a TDesign loading mask (.t-loading) covers the table instead, which
//    keeps what it showed beneath; loadmask=element, fade or ring: the masks of
//    /mask/mask.js, which also draws feed=stuck, spinner=corner, busy=left,
//    tabpane=loading, leftmask=<opacity> and pagermask=1 and is loaded only for one
//    of these options.
//  - A press on rows drawn for an earlier load, once a later one has started, asks
//    the portal for /fixture/stale-press?what=<what> (the pages call pressed()), so
//    that a test can tell that stale rows were pressed.
//  - redraw=<ms>: once the rows have come, the form items are redrawn about every
//    millisecond for <ms>: each is taken out of the document and put back. The nodes
//    are the same, so values and handlers stay, but every DevTools node id of them
//    goes stale, as on a slow portal that settles after its rows have come.
window.FixtureLoading = (function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var delay = params.get("rowsdelay");
  var text = params.get("loadingtext") || "加载中";
  var maskKind = params.get("loadmask");
  var mask = maskKind === "1";
  var kitMask = maskKind === "element" || maskKind === "fade" || maskKind === "ring";
  if (kitMask || ["feed", "spinner", "busy", "tabpane", "leftmask", "pagermask"].some(function (k) {
        return params.has(k);
      }))
    document.head.appendChild(Object.assign(document.createElement("script"), {src: "/mask/mask.js"}));
  var redrawMs = parseInt(params.get("redraw") || "0", 10);
  var active = delay !== null || redrawMs > 0;
  var generation = 0;
  var shownMask = null;

  function removeMask() {
    if (shownMask) { shownMask.remove(); shownMask = null; }
  }

  function showMask(table) {
    removeMask();
    var rect = table.getBoundingClientRect();
    shownMask = document.createElement("div");
    shownMask.className = "t-loading t-loading--full";
    shownMask.style.cssText = "position:absolute;background:rgba(255,255,255,0.7);text-align:center;" +
        "left:" + (rect.left + window.scrollX) + "px;top:" + (rect.top + window.scrollY) + "px;" +
        "width:" + rect.width + "px;height:" + rect.height + "px";
    var label = document.createElement("div");
    label.className = "t-loading__text";
    label.textContent = "正在加载中，请稍后";
    shownMask.appendChild(label);
    document.body.appendChild(shownMask);
  }

  function note(line) {
    var received = document.getElementById("received");
    if (!received) return;
    var div = document.createElement("div");
    div.className = "received";
    div.textContent = line;
    received.appendChild(div);
  }

  // Takes every form item out and puts it back in its place, about every
  // millisecond until `until` (a MessageChannel turn is not clamped like a timer).
  function redrawUntil(until) {
    var channel = new MessageChannel();
    var next = 0;
    var count = 0;
    channel.port1.onmessage = function () {
      var now = performance.now();
      if (now >= until) { note("redrawn:" + count); return; }
      if (now >= next) {
        Array.prototype.forEach.call(document.querySelectorAll(".t-form__item"), function (item) {
          var parent = item.parentNode;
          var after = item.nextSibling;
          parent.removeChild(item);
          parent.insertBefore(item, after);
        });
        count += 1;
        next = now + 1;
      }
      channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  }

  return {
    // The press of 查询 (or any reload of the rows): the table's body shows the
    // loading row of `columns` cells, or the mask covers the table.
    start: function (table, columns) {
      generation += 1;
      if (window.FixtureMask) window.FixtureMask.startLoad();
      if (delay === null) return;
      if (mask) { showMask(table); return; }
      if (kitMask) { if (window.FixtureMask) window.FixtureMask.show(maskKind, table); return; }
      var body = table.tBodies[0];
      body.textContent = "";
      var tr = document.createElement("tr");
      var td = document.createElement("td");
      td.colSpan = columns;
      td.textContent = text;
      tr.appendChild(td);
      body.appendChild(tr);
    },
    // The load whose rows are drawn now (pass it to pressed() later).
    generation: function () { return generation; },
    // A press on `what`, drawn for load `drawn`: logged when a later load has started.
    pressed: function (drawn, what) {
      if (drawn === generation) return;
      note("stale-press:" + what);
      fetch("/fixture/stale-press?what=" + encodeURIComponent(what), {cache: "no-store"})
        .catch(function () {});
    },
    // The reply has come: draw() shows its rows now or when they are due; a later
    // start() cancels rows still on their way.
    deliver: function (draw) {
      var mine = generation;
      function land() {
        if (mine !== generation) return;
        removeMask();
        if (kitMask && window.FixtureMask) window.FixtureMask.hide();
        draw();
        if (active) note("rows-shown");
        if (redrawMs > 0) redrawUntil(performance.now() + redrawMs);
      }
      if (delay === null) { land(); return; }
      if (delay === "never") return;
      setTimeout(land, parseInt(delay, 10) || 0);
    }
  };
})();
