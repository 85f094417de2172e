// Loading masks and busy widgets as the usual front-end kits draw them, for the
// fixture query pages; /loading/loading.js loads this file only when a page's
// query options ask for one of them:
//  - loadmask=element: with rowsdelay, an Element-style mask (.el-loading-mask, a
//    spinner and no words) covers the result table and its pager from the press of
//    查询 until the rows come; the previous query's rows and total stay beneath it.
//  - loadmask=fade: with rowsdelay, a TDesign mask covers the table until the rows
//    come, then fades out and stays in the page (opacity 0, visibility hidden, no
//    pointer events), as a fade transition leaves it.
//  - loadmask=ring: with rowsdelay, TDesign's table spinner alone, a 36-px ring
//    centred on the table, from the press of 查询 until the rows come; the previous
//    query's rows and total stay beneath and around it, uncovered.
//  - feed=stuck: a 通知公告 widget table below the result table shows 加载中 (and
//    says aria-busy) for good.
//  - spinner=corner: a small refresh icon that spins for good (aria-busy) overlaps
//    the result table's top right corner.
//  - busy=left: the result table's wrapper says aria-busy="true" for good, with
//    nothing drawn in it (a kit that forgot to clear the flag).
//  - tabpane=loading: a tab pane hidden by visibility:hidden stands before the
//    result table and holds a table of the same columns (and one more) that shows
//    加载中 under a TDesign mask for good.
//  - leftmask=<opacity>: an Element mask without a spinner stays over the result
//    table for good at that opacity, with no pointer events (a tint left over).
//  - pagermask=1: an Element mask in the pager covers it alone from each load's start
//    until the page calls FixtureMask.uncoverPager() (the invoice page does when
//    its total is shown, see totaldelay).
window.FixtureMask = (function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var shown = null;

  // The box of the table with the page's pager below it, in page coordinates.
  function coverBox(table) {
    var rect = table.getBoundingClientRect();
    var box = {left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom};
    var pager = document.getElementById("pager");
    if (pager && !pager.hidden) {
      var p = pager.getBoundingClientRect();
      box.left = Math.min(box.left, p.left);
      box.right = Math.max(box.right, p.right);
      box.bottom = Math.max(box.bottom, p.bottom);
    }
    return box;
  }

  function place(element, box) {
    element.style.left = (box.left + window.scrollX) + "px";
    element.style.top = (box.top + window.scrollY) + "px";
    element.style.width = (box.right - box.left) + "px";
    element.style.height = (box.bottom - box.top) + "px";
  }

  function elementMask() {
    var mask = document.createElement("div");
    mask.className = "el-loading-mask";
    mask.style.cssText = "position:absolute;z-index:2000;background-color:rgba(255,255,255,0.9);margin:0;";
    var spinner = document.createElement("div");
    spinner.className = "el-loading-spinner";
    spinner.style.cssText = "position:absolute;top:50%;width:100%;text-align:center;margin-top:-21px;";
    spinner.innerHTML = '<svg class="circular" viewBox="25 25 50 50" width="42" height="42">' +
        '<circle class="path" cx="50" cy="50" r="20" fill="none" stroke="#409eff" stroke-width="2"></circle></svg>';
    mask.appendChild(spinner);
    return mask;
  }

  function fadeMask() {
    var mask = document.createElement("div");
    mask.className = "t-loading t-loading--full";
    mask.style.cssText = "position:absolute;z-index:2000;background:rgba(255,255,255,0.7);" +
        "text-align:center;transition:opacity 0.2s linear;opacity:1;";
    var label = document.createElement("div");
    label.className = "t-loading__text";
    label.textContent = "加载中";
    mask.appendChild(label);
    return mask;
  }

  // TDesign's table spinner: a 36-px ring, no mask and no words.
  function ringSpinner() {
    var ring = document.createElement("div");
    ring.className = "t-loading t-loading--center t-size-m";
    ring.style.cssText = "position:absolute;z-index:2000;width:36px;height:36px;";
    var gradient = document.createElement("div");
    gradient.className = "t-loading__gradient t-icon-loading";
    gradient.style.cssText = "width:100%;height:100%;border-radius:50%;box-sizing:border-box;" +
        "border:3px solid #0052d9;border-right-color:transparent;";
    ring.appendChild(gradient);
    return ring;
  }

  // The ring centred on the table's own box.
  function centre(ring, table) {
    var rect = table.getBoundingClientRect();
    ring.style.left = (rect.left + rect.width / 2 - 18 + window.scrollX) + "px";
    ring.style.top = (rect.top + rect.height / 2 - 18 + window.scrollY) + "px";
  }

  // Keeps `element` over the box `boxOf()` gives as the page changes (the table
  // grows with its rows and moves what stands below it); the timer's id.
  function follow(element, boxOf) {
    function again() { var box = boxOf(); if (box) place(element, box); }
    again();
    return setInterval(again, 50);
  }

  function resultTable() { return document.getElementById("result"); }

  function addBusyWrapper() {
    var table = resultTable();
    if (!table) return;
    var wrapper = table.parentNode;
    if (wrapper === document.body) {
      wrapper = document.createElement("div");
      wrapper.className = "t-table__content";
      table.parentNode.insertBefore(wrapper, table);
      wrapper.appendChild(table);
    }
    wrapper.setAttribute("aria-busy", "true");
  }

  function addHiddenPane() {
    var table = resultTable();
    if (!table) return;
    var pane = document.createElement("div");
    pane.className = "t-tab-panel";
    pane.style.cssText = "visibility:hidden;position:absolute;left:0;top:0;";
    var copy = document.createElement("table");
    copy.className = "t-table";
    var head = table.tHead.cloneNode(true);
    // The page looks its controls up by id: the copy must not hold them.
    Array.prototype.forEach.call(head.querySelectorAll("[id]"), function (e) { e.removeAttribute("id"); });
    head.rows[0].appendChild(Object.assign(document.createElement("th"), {textContent: "备注"}));
    copy.appendChild(head);
    var body = document.createElement("tbody");
    body.innerHTML = '<tr><td colspan="' + head.rows[0].cells.length + '">加载中</td></tr>';
    copy.appendChild(body);
    pane.appendChild(copy);
    var loading = document.createElement("div");
    loading.className = "t-loading t-loading--full";
    loading.style.cssText = "position:absolute;left:0;top:0;right:0;bottom:0;background:rgba(255,255,255,0.7);";
    loading.appendChild(Object.assign(document.createElement("div"),
                                      {className: "t-loading__text", textContent: "加载中"}));
    pane.appendChild(loading);
    var holder = document.createElement("div");
    holder.className = "t-tabs__content";
    holder.style.position = "relative";
    table.parentNode.insertBefore(holder, table);
    holder.appendChild(pane);
  }

  function addLeftMask(opacity) {
    var mask = document.createElement("div");
    mask.className = "el-loading-mask";
    mask.style.cssText = "position:absolute;z-index:2000;background-color:rgba(255,255,255,0.9);" +
        "margin:0;pointer-events:none;opacity:" + opacity + ";";
    document.body.appendChild(mask);
    follow(mask, function () {
      var table = resultTable();
      if (!table) return null;
      var rect = table.getBoundingClientRect();
      return {left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom};
    });
  }

  var pagerMask = null;

  // As Element's directive draws it: inside the pager, which it covers wherever
  // the pager moves (the table grows with its rows above it).
  function coverPager() {
    var pager = document.getElementById("pager");
    if (!pager || pagerMask) return;
    pager.classList.add("el-loading-parent--relative");
    pager.style.position = "relative";
    pagerMask = elementMask();
    pagerMask.style.left = pagerMask.style.top = pagerMask.style.right = pagerMask.style.bottom = "0";
    pager.appendChild(pagerMask);
  }

  function addFeed() {
    var anchor = document.getElementById("pager") || document.getElementById("result");
    var widget = document.createElement("div");
    widget.className = "feed-widget";
    widget.setAttribute("aria-busy", "true");
    widget.style.cssText = "margin-top:16px;width:320px;";
    widget.innerHTML = '<table class="t-table"><thead><tr><th>通知公告</th></tr></thead>' +
        '<tbody><tr><td>加载中</td></tr></tbody></table>';
    anchor.parentNode.insertBefore(widget, anchor.nextSibling);
  }

  function addSpinner() {
    var icon = document.createElement("i");
    icon.className = "icon-refresh is-loading";
    icon.setAttribute("aria-busy", "true");
    icon.style.cssText = "position:absolute;z-index:10;width:16px;height:16px;border-radius:8px;" +
        "border:2px solid #0052d9;border-right-color:transparent;box-sizing:border-box;";
    document.body.appendChild(icon);
    // The table grows with its rows: the icon follows its corner.
    function follow() {
      var table = document.getElementById("result");
      if (table) {
        var rect = table.getBoundingClientRect();
        icon.style.left = (rect.right - 10 + window.scrollX) + "px";
        icon.style.top = (rect.top - 6 + window.scrollY) + "px";
      }
    }
    follow();
    setInterval(follow, 100);
  }

  if (params.get("feed") === "stuck") addFeed();
  if (params.get("spinner") === "corner") addSpinner();
  if (params.get("busy") === "left") addBusyWrapper();
  if (params.get("tabpane") === "loading") addHiddenPane();
  if (params.get("leftmask")) addLeftMask(params.get("leftmask"));
  var pagerMasked = params.get("pagermask") === "1";

  return {
    // The mask of `kind` over the table (and its pager), the rows beneath kept.
    show: function (kind, table) {
      if (shown) shown.remove();
      if (kind === "ring") {
        shown = ringSpinner();
        centre(shown, table);
      } else {
        shown = kind === "fade" ? fadeMask() : elementMask();
        place(shown, coverBox(table));
      }
      document.body.appendChild(shown);
    },
    // A load has started: with pagermask=1 the pager is covered until uncoverPager().
    startLoad: function () { if (pagerMasked) coverPager(); },
    uncoverPager: function () {
      if (pagerMask) { pagerMask.remove(); pagerMask = null; }
    },
    // The rows have come: an Element mask or a ring goes, a fading one stays, unseen.
    hide: function () {
      if (!shown) return;
      if (!shown.classList.contains("t-loading")) { shown.remove(); shown = null; return; }
      var mask = shown;
      shown = null;
      mask.style.opacity = "0";
      setTimeout(function () {
        mask.style.visibility = "hidden";
        mask.style.pointerEvents = "none";
      }, 250);
    }
  };
})();
