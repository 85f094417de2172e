// Behaviour of the fixture invoice query page. The platform behind it is scripted
// by the test: every request carries its parameters as URL-encoded JSON.
//  - 查询类型: a select whose popup (开具发票 / 取得发票) is appended to <body>;
//    axhidden=1 hides it from the accessibility tree, as the platform's are.
//  - 查询 posts {"Jmbw": encodeURIComponent(JSON {type, start, end, page, size})} to
//    the query endpoint (queryendpoint=<path>, default /szzhzz/qlfpcx/v1/queryfpjcxx);
//    jmbw=missing posts {} instead. A 2xx reply {"total": N, "rows": [{"id": ..,
//    "cells": [..]}, ..]} is shown with "共 N 条"; any other reply shows no rows.
//  - The pager: "N 条/页" opens a teleported, accessibility-hidden size popup
//    (sizes=10,20,50 by default); sizestuck=1 keeps showing the old size. The next
//    button loads the following page and is disabled on the last one. Turning a
//    page or changing its size clears the selection.
//  - The header checkbox ticks every row of the page (selectshort=1 leaves the last
//    one out); ticked rows get t-is-checked and t-table__row--selected
//    (rowmarks=none leaves both classes out). rowboxes=none draws the body rows
//    without checkboxes; rowboxes=axhidden hides theirs from the accessibility tree.
//  - rerender=<ms>: every load draws its rows, then draws them again <ms> later as
//    new nodes without a selection, as the platform's second render does; a
//    selection made in between is lost. clicklost=1: the first header click after
//    each load lands in such a drawing and selects nothing; clicklost=all: every
//    header click does.
//  - 导出 opens a menu: 导出全部 downloads the export of the queried range
//    (exportendpoint=<path>, default /szzhzz/qlfpcx/v1/exportfpjcxx, q = {type,
//    start, end}); 导出选中 downloads the ticked rows (q = {type, ids}); split=1
//    delivers the selection as two downloads, the second 1.5 s after the first.
//    noselected=1 leaves 导出选中 out of the menu.
//  - banner=<text> shows a notice line above the form.
//  - rowsdelay, loadingtext, loadmask and redraw as /loading/loading.js says; the
//    pager keeps its old total while the rows are on their way.
//  - totaldelay=<ms>: the rows come with the reply, but the pager goes on showing
//    the previous total for <ms> more, without any sign of loading (with
//    pagermask=1, under a mask over the pager alone: /mask/mask.js).
//  - actiontext=<text>: a last column 操作 says <text> in every row.
//  - earlier=1: the page opens with two invoices of an earlier query and 共 2 条, as
//    a platform that runs a default search on open.
//  - A press on a row's checkbox or the header checkbox while a later load is on
//    its way is logged as a stale press (FixtureLoading.pressed).
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var endpoint = params.get("queryendpoint") || "/szzhzz/qlfpcx/v1/queryfpjcxx";
  var exportEndpoint = params.get("exportendpoint") || "/szzhzz/qlfpcx/v1/exportfpjcxx";
  var sizes = (params.get("sizes") || "10,20,50").split(",");
  var received = document.getElementById("received");

  // The slow-portal behaviours (/loading/loading.js) load asynchronously, so that
  // the page's own loading is timed as without them; until they have come none apply.
  function fixtureLoading() {
    return window.FixtureLoading || {start: function () {}, deliver: function (draw) { draw(); }};
  }
  var typeInput = document.getElementById("type");
  var typePopup = null;
  var sizePopup = null;
  var state = {type: "", start: "", end: "", page: 1, size: parseInt(sizes[0], 10), total: 0, rows: []};
  var totalDelay = parseInt(params.get("totaldelay") || "0", 10);
  var shownTotal = 0;
  var checked = {};
  var actionText = params.get("actiontext");
  var columns = actionText ? 8 : 7;
  if (actionText) {
    var headRow = document.querySelector("#result thead tr");
    headRow.appendChild(Object.assign(document.createElement("th"), {textContent: "操作"}));
    document.querySelector("#rows td").colSpan = columns;
  }
  var rowsDrawn = 0;  // the load whose rows state.rows holds

  function pressed(what) {
    var loading = fixtureLoading();
    if (loading.pressed) loading.pressed(rowsDrawn, what);
  }

  if (params.get("banner")) {
    var banner = document.getElementById("banner");
    banner.textContent = params.get("banner");
    banner.hidden = false;
  }
  if (params.get("noselected") === "1") document.getElementById("export-selected").remove();
  document.getElementById("size-shown").textContent = state.size + " 条/页";

  function note(text) {
    var line = document.createElement("div");
    line.className = "received";
    line.textContent = text;
    received.appendChild(line);
  }

  // The size popup opens upwards, as the platform's does at the foot of the page.
  function attachPopup(anchor, axHidden, upwards) {
    var popup = document.createElement("div");
    popup.className = "t-popup";
    if (axHidden) popup.setAttribute("aria-hidden", "true");
    var rect = anchor.getBoundingClientRect();
    popup.style.left = (rect.left + window.scrollX) + "px";
    popup.style.top = (rect.bottom + window.scrollY + 2) + "px";
    if (upwards) {
      popup.style.top = "";
      popup.style.bottom = (document.documentElement.clientHeight - rect.top - window.scrollY + 2) + "px";
    }
    var list = document.createElement("ul");
    list.className = "t-select__dropdown";
    list.setAttribute("role", "listbox");
    popup.appendChild(list);
    document.body.appendChild(popup);
    return list;
  }

  function option(list, html, onPick) {
    var li = document.createElement("li");
    li.className = "t-select-option";
    li.setAttribute("role", "option");
    li.innerHTML = html;
    li.addEventListener("click", onPick);
    list.appendChild(li);
  }

  function closePopups() {
    if (typePopup) { typePopup.parentNode.remove(); typePopup = null; }
    if (sizePopup) { sizePopup.parentNode.remove(); sizePopup = null; }
  }

  document.getElementById("type-select").addEventListener("click", function () {
    if (typePopup) { closePopups(); return; }
    closePopups();
    typePopup = attachPopup(this, params.get("axhidden") === "1");
    ["开具发票", "取得发票"].forEach(function (name) {
      option(typePopup, "<span>" + name + "</span>", function () {
        typeInput.value = name;
        note("type:" + name);
        closePopups();
      });
    });
  });

  document.getElementById("size-select").addEventListener("click", function () {
    if (sizePopup) { closePopups(); return; }
    closePopups();
    sizePopup = attachPopup(this, true, true);
    note("open:size");
    sizes.forEach(function (size) {
      option(sizePopup, "<span>" + size + "</span> 条/页", function () {
        note("size:" + size);
        closePopups();
        state.size = parseInt(size, 10);
        state.page = 1;
        load(function () {
          if (params.get("sizestuck") !== "1")
            document.getElementById("size-shown").textContent = state.size + " 条/页";
        });
      });
    });
  });

  document.addEventListener("mousedown", function (event) {
    var inside = [typePopup, sizePopup].some(function (p) { return p && p.parentNode.contains(event.target); });
    if (inside) return;
    if (document.getElementById("type-select").contains(event.target)) return;
    if (document.getElementById("size-select").contains(event.target)) return;
    closePopups();
  }, true);

  var rowMarks = params.get("rowmarks") !== "none";
  var rowBoxes = params.get("rowboxes") || "shown";
  var rerender = parseInt(params.get("rerender") || "0", 10);
  var loads = 0;
  var clickLost = false;

  function checkbox(isChecked, marked) {
    var label = document.createElement("label");
    label.className = "t-checkbox" + (isChecked && marked ? " t-is-checked" : "");
    var input = document.createElement("input");
    input.type = "checkbox";
    input.className = "t-checkbox__former";
    input.checked = isChecked;
    label.appendChild(input);
    var span = document.createElement("span");
    span.className = "t-checkbox__input";
    label.appendChild(span);
    return label;
  }

  function render() {
    var body = document.getElementById("rows");
    body.textContent = "";
    if (state.rows.length === 0) {
      var tr = document.createElement("tr");
      var td = document.createElement("td");
      td.colSpan = columns;
      td.textContent = "暂无数据";
      tr.appendChild(td);
      body.appendChild(tr);
    }
    state.rows.forEach(function (row) {
      var tr = document.createElement("tr");
      if (checked[row.id] && rowMarks) tr.className = "t-table__row--selected";
      var box = document.createElement("td");
      if (rowBoxes !== "none") {
        var mark = checkbox(!!checked[row.id], rowMarks);
        if (rowBoxes === "axhidden") mark.setAttribute("aria-hidden", "true");
        mark.addEventListener("click", function (event) {
          event.preventDefault();
          pressed("invoice-row:" + row.id);
          if (checked[row.id]) delete checked[row.id]; else checked[row.id] = true;
          render();
        });
        box.appendChild(mark);
      }
      tr.appendChild(box);
      row.cells.forEach(function (text) {
        var cell = document.createElement("td");
        cell.textContent = text;
        tr.appendChild(cell);
      });
      if (actionText) {
        var action = document.createElement("td");
        var link = document.createElement("a");
        link.href = "javascript:void(0)";
        link.textContent = actionText;
        action.appendChild(link);
        tr.appendChild(action);
      }
      body.appendChild(tr);
    });
    document.getElementById("total").textContent = "共 " + (totalDelay > 0 ? shownTotal : state.total) + " 条";
    document.getElementById("current").textContent = String(state.page);
    var next = document.getElementById("next");
    var last = state.page * state.size >= state.total;
    next.disabled = last;
    next.className = "t-pagination__btn-next" + (last ? " t-is-disabled" : "");
    var all = state.rows.length > 0 && state.rows.every(function (row) { return checked[row.id]; });
    var head = document.getElementById("check-all");
    head.className = "t-checkbox" + (all ? " t-is-checked" : "");
    head.querySelector("input").checked = all;
  }

  function load(then) {
    var query = {type: state.type, start: state.start, end: state.end, page: state.page, size: state.size};
    var body = params.get("jmbw") === "missing" ? {} : {Jmbw: encodeURIComponent(JSON.stringify(query))};
    note("load:" + state.page + "/" + state.size);
    var loadNumber = ++loads;
    clickLost = false;
    fixtureLoading().start(document.getElementById("result"), columns);
    fetch(endpoint, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)})
      .then(function (response) {
        return response.text().then(function (reply) {
          var data = {};
          try { data = JSON.parse(reply); } catch (e) { data = {}; }
          fixtureLoading().deliver(function () {
            state.total = response.ok ? (data.total || 0) : 0;
            state.rows = response.ok ? (data.rows || []) : [];
            rowsDrawn = fixtureLoading().generation ? fixtureLoading().generation() : 0;
            checked = {};
            render();
            if (totalDelay <= 0 && window.FixtureMask) window.FixtureMask.uncoverPager();
            if (totalDelay > 0) setTimeout(function () {
              if (loadNumber !== loads) return;
              shownTotal = state.total;
              render();
              if (window.FixtureMask) window.FixtureMask.uncoverPager();
              note("total-shown:" + state.total);
            }, totalDelay);
            if (then) then();
            if (rerender > 0) setTimeout(function () {
              if (loadNumber !== loads) return;
              checked = {};
              render();
              note("rerender:" + state.page);
            }, rerender);
          });
        });
      })
      .catch(function () { state.rows = []; state.total = 0; render(); });
  }

  if (params.get("earlier") === "1") {
    state.total = shownTotal = 2;
    state.rows = [1, 2].map(function (n) {
      return {id: "earlier-" + n, cells: [String(n), "2500000000000000000" + n, "", "", "2025-12-01", "100.00"]};
    });
    render();
  }

  document.getElementById("query").addEventListener("click", function () {
    state.type = typeInput.value;
    state.start = document.getElementById("start").value;
    state.end = document.getElementById("end").value;
    state.page = 1;
    note("query:" + state.type + " " + state.start + " " + state.end);
    load();
  });

  document.getElementById("next").addEventListener("click", function () {
    if (this.disabled) return;
    state.page += 1;
    load();
  });

  document.getElementById("check-all").addEventListener("click", function (event) {
    event.preventDefault();
    pressed("invoice-header");
    var lose = params.get("clicklost");
    if ((lose === "1" && !clickLost) || lose === "all") {
      clickLost = true;
      checked = {};
      render();
      note("select-all:lost");
      return;
    }
    var all = state.rows.length > 0 && state.rows.every(function (row) { return checked[row.id]; });
    checked = {};
    if (!all) {
      var upto = state.rows.length - (params.get("selectshort") === "1" ? 1 : 0);
      state.rows.slice(0, upto).forEach(function (row) { checked[row.id] = true; });
    }
    note("select-all:" + Object.keys(checked).length);
    render();
  });

  var menu = document.getElementById("export-menu");
  document.getElementById("export").addEventListener("click", function () {
    menu.hidden = !menu.hidden;
  });

  function download(query) {
    var a = document.createElement("a");
    a.href = exportEndpoint + "?q=" + encodeURIComponent(JSON.stringify(query));
    a.download = "";
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  document.getElementById("export-all").addEventListener("click", function () {
    menu.hidden = true;
    note("export-all");
    download({type: state.type, start: state.start, end: state.end});
  });

  var selected = document.getElementById("export-selected");
  if (selected) selected.addEventListener("click", function () {
    menu.hidden = true;
    var ids = state.rows.filter(function (row) { return checked[row.id]; })
                        .map(function (row) { return row.id; });
    note("export-selected:" + ids.length);
    if (params.get("split") === "1" && ids.length > 1) {
      var half = Math.ceil(ids.length / 2);
      download({type: state.type, ids: ids.slice(0, half)});
      setTimeout(function () { download({type: state.type, ids: ids.slice(half)}); }, 1500);
    } else {
      download({type: state.type, ids: ids});
    }
  });
})();
