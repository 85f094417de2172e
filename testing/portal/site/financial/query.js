// Behaviour of the fixture financial report query form.
//  - 财务报表小类: a select whose popup is appended to <body> (outside the form).
//    axhidden=1 hides the popup from the accessibility tree (aria-hidden), as the
//    portal's teleported popups are; stubborn=1 ignores the first option click.
//    A press outside the popup closes it.
//  - 录入日期起/止 commit on Enter. Two filled dates more than a year apart raise the
//    dialog "录入日期起止跨度不能超过一年" with 确定 and 关闭 inside it; dialog=open
//    shows it at load; spanonce=end shows it once after the first end-date commit.
//    closer=close offers only 关闭, closer=none neither button.
//  - 查询 posts {Lrrqq, Lrrqz, Skssqq, Skssqz, ZlbsxlDm} as JSON to the endpoint
//    (queryendpoint=<path>, default /cwbb/api/queryzlbscjb); code=missing leaves out
//    ZlbsxlDm, code=empty sends "", body=form sends a form-encoded body. A 2xx JSON
//    reply {"rows": [[cell, ...], ...]} is shown; the second cell of a row is a link
//    that opens detail=<path> (default /szc/szzh/sbss/view/detail.html) in a new tab,
//    or in this tab with open=inplace. Query options are passed on to the detail.
//  - rowsdelay, loadingtext, loadmask and redraw as /loading/loading.js says.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var endpoint = params.get("queryendpoint") || "/cwbb/api/queryzlbscjb";
  var detail = params.get("detail") || "/szc/szzh/sbss/view/detail.html";
  var codes = {
    "全部": "",
    "财务报表报送与信息采集（企业会计准则一般企业)": "ZL1001001",
    "财务报表报送与信息采集（企业会计准则）": "ZL1001002",
    "财务报表报送与信息采集（小企业会计准则）": "ZL1001003",
    "《财务报表报送与信息采集(政府会计准则)》": "ZL1001004"
  };
  var stubborn = params.get("stubborn") === "1";

  // The slow-portal behaviours (/loading/loading.js) load asynchronously, so that
  // the page's own loading is timed as without them; until they have come none apply.
  function fixtureLoading() {
    return window.FixtureLoading || {start: function () {}, deliver: function (draw) { draw(); }};
  }
  var subType = document.getElementById("sub-type");
  var received = document.getElementById("received");
  var popup = null;
  var dialog = null;
  var spanOnce = params.get("spanonce");

  function note(text) {
    var line = document.createElement("div");
    line.className = "received";
    line.textContent = text;
    received.appendChild(line);
  }

  function closePopup() {
    if (popup) { popup.remove(); popup = null; }
  }

  function openPopup() {
    if (popup) return;
    popup = document.createElement("div");
    popup.className = "t-popup";
    if (params.get("axhidden") === "1") popup.setAttribute("aria-hidden", "true");
    var rect = document.getElementById("sub-type-select").getBoundingClientRect();
    popup.style.left = (rect.left + window.scrollX) + "px";
    popup.style.top = (rect.bottom + window.scrollY + 2) + "px";
    var list = document.createElement("ul");
    list.className = "t-select__dropdown";
    list.setAttribute("role", "listbox");
    Object.keys(codes).forEach(function (name) {
      var li = document.createElement("li");
      li.className = "t-select-option";
      li.setAttribute("role", "option");
      var span = document.createElement("span");
      span.textContent = name;
      li.appendChild(span);
      li.addEventListener("click", function () {
        closePopup();
        if (stubborn) { stubborn = false; note("ignored:" + name); return; }
        subType.value = name;
        note("selected:" + name);
      });
      list.appendChild(li);
    });
    popup.appendChild(list);
    document.body.appendChild(popup);
    note("open:sub-type");
  }

  document.getElementById("sub-type-select").addEventListener("click", function () {
    if (popup) closePopup(); else openPopup();
  });
  // A press outside the popup and the control closes it, as TDesign's popups do.
  document.addEventListener("mousedown", function (event) {
    if (!popup || popup.contains(event.target)) return;
    if (document.getElementById("sub-type-select").contains(event.target)) return;
    closePopup();
  }, true);
  subType.addEventListener("keydown", function (event) {
    if (event.key === "ArrowDown" || event.key === " ") openPopup();
  });

  document.getElementById("stray-confirm").addEventListener("click", function () {
    note("stray-confirm");
  });

  function showSpanDialog() {
    if (dialog) return;
    dialog = document.createElement("div");
    dialog.className = "t-dialog__position";
    var box = document.createElement("div");
    box.className = "t-dialog";
    box.setAttribute("role", "dialog");
    var body = document.createElement("div");
    body.className = "t-dialog__body";
    body.textContent = "录入日期起止跨度不能超过一年";
    box.appendChild(body);
    var footer = document.createElement("div");
    footer.className = "t-dialog__footer";
    var closer = params.get("closer") || "both";
    [["确定", closer === "both"], ["关闭", closer !== "none"]].forEach(function (entry) {
      if (!entry[1]) return;
      var button = document.createElement("button");
      button.type = "button";
      button.className = "t-button";
      button.textContent = entry[0];
      button.addEventListener("click", function () {
        note("dialog:" + entry[0]);
        dialog.remove();
        dialog = null;
      });
      footer.appendChild(button);
    });
    box.appendChild(footer);
    dialog.appendChild(box);
    document.body.appendChild(dialog);
    note("dialog:shown");
  }

  function overAYear(start, end) {
    if (!start || !end) return false;
    var a = new Date(start + "T00:00:00Z");
    var b = new Date(end + "T00:00:00Z");
    if (isNaN(a) || isNaN(b)) return false;
    a.setUTCFullYear(a.getUTCFullYear() + 1);
    return b > a;
  }

  Array.prototype.forEach.call(document.querySelectorAll("input.date"), function (input) {
    input.addEventListener("keydown", function (event) {
      if (event.key !== "Enter") return;
      note("commit:" + input.id + "=" + input.value);
      if (input.id === "lrrqz" && input.value && spanOnce === "end") {
        spanOnce = null;
        showSpanDialog();
        return;
      }
      if ((input.id === "lrrqq" || input.id === "lrrqz") &&
          overAYear(document.getElementById("lrrqq").value, document.getElementById("lrrqz").value)) {
        showSpanDialog();
      }
    });
  });
  if (params.get("dialog") === "open") showSpanDialog();

  function cell(text, link) {
    var td = document.createElement("td");
    if (link) {
      var a = document.createElement("a");
      a.href = "javascript:void(0)";
      a.textContent = text;
      a.addEventListener("click", function (event) {
        event.preventDefault();
        var url = detail + location.search;
        note("open-detail:" + text);
        if (params.get("open") === "inplace") location.href = url; else window.open(url, "_blank");
      });
      td.appendChild(a);
    } else {
      td.textContent = text;
    }
    return td;
  }

  function render(rows) {
    var body = document.getElementById("rows");
    body.textContent = "";
    if (!rows || rows.length === 0) {
      var tr = document.createElement("tr");
      var td = cell("暂无数据");
      td.colSpan = 6;
      tr.appendChild(td);
      body.appendChild(tr);
      return;
    }
    rows.forEach(function (row) {
      var tr = document.createElement("tr");
      row.forEach(function (text, index) { tr.appendChild(cell(text, index === 1)); });
      tr.appendChild(cell("查看"));
      body.appendChild(tr);
    });
  }

  document.getElementById("query").addEventListener("click", function () {
    var body = {
      Lrrqq: document.getElementById("lrrqq").value,
      Lrrqz: document.getElementById("lrrqz").value,
      Skssqq: document.getElementById("skssqq").value,
      Skssqz: document.getElementById("skssqz").value
    };
    var code = params.get("code");
    if (code !== "missing") body.ZlbsxlDm = code === "empty" ? "" : (codes[subType.value] || "");
    var text = JSON.stringify(body);
    var type = "application/json";
    if (params.get("body") === "form") {
      text = new URLSearchParams(body).toString();
      type = "application/x-www-form-urlencoded";
    }
    note("query:" + text);
    fixtureLoading().start(document.getElementById("result"), 6);
    fetch(endpoint, {method: "POST", headers: {"Content-Type": type}, body: text})
      .then(function (response) {
        return response.text().then(function (reply) {
          var data = {};
          try { data = JSON.parse(reply); } catch (e) { data = {}; }
          fixtureLoading().deliver(function () { render(response.ok ? data.rows : []); });
        });
      })
      .catch(function () { render([]); });
  });
})();
