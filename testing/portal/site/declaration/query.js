// Behaviour of the fixture declaration query form: the form-type select opens a
// popup appended to <body> with a long scrolled list; 查询 posts the form as JSON
// and renders the rows of the JSON reply ({"rows": [[cell, ...], ...]}). With
// detail=sheets, a row's form-name link opens the detail page in a new tab (the path
// is spelled here, not in this page's address, which must not look like a detail).
// actiontext=<text>: the 操作 column's link says <text> in every row (查看 by default).
// earlier=1: the page opens with the rows of an earlier query (both returns of 2023),
// as a portal that runs a default search on open.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var endpoint = params.get("endpoint") || "/declaration/api/describeSbmxcx2";
  var reformat = params.get("reformat") === "1";
  var detail = {sheets: "/szzh/zhcx/sbxx/detail/sheets.html"}[params.get("detail")];
  var actionText = params.get("actiontext") || "查看";
  var forms = [];
  for (var i = 1; i <= 36; i++) {
    forms.push("BDA06100" + (i < 10 ? "0" + i : i) + "《其他申报表" + i + "》");
  }
  forms.splice(30, 0, "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》");
  forms.splice(31, 0, "BDA0610611《增值税及附加税费申报表（小规模纳税人适用）》");
  forms.push("BDA0610994《中华人民共和国企业所得税年度纳税申报表（A类）》（A100000）");

  var formType = document.getElementById("form-type");

  // The slow-portal behaviours (/loading/loading.js) load asynchronously, so that
  // the page's own loading is timed as without them; until they have come none apply.
  function fixtureLoading() {
    return window.FixtureLoading || {start: function () {}, deliver: function (draw) { draw(); }};
  }
  var received = document.getElementById("received");
  var popup = null;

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
    var rect = document.getElementById("form-type-select").getBoundingClientRect();
    popup.style.left = (rect.left + window.scrollX) + "px";
    popup.style.top = (rect.bottom + window.scrollY + 2) + "px";
    var list = document.createElement("ul");
    list.className = "t-select__dropdown";
    list.id = "form-type-options";
    forms.forEach(function (name) {
      var li = document.createElement("li");
      li.className = "t-select-option";
      li.setAttribute("role", "option");
      var span = document.createElement("span");
      span.textContent = name;
      li.appendChild(span);
      li.addEventListener("click", function () {
        formType.value = name;
        note("selected:" + name);
        closePopup();
      });
      list.appendChild(li);
    });
    popup.appendChild(list);
    document.body.appendChild(popup);
  }

  formType.addEventListener("click", function () {
    note("open:form-type");
    if (popup) closePopup(); else openPopup();
  });

  // Dates commit on Enter, as the portal's date pickers do.
  Array.prototype.forEach.call(document.querySelectorAll("input.date"), function (input) {
    input.addEventListener("keydown", function (event) {
      if (event.key !== "Enter") return;
      if (reformat && input.id === "sbrqq") input.value = input.value.replace(/-/g, "/");
      note("commit:" + input.id + "=" + input.value);
    });
  });

  // A cell of rows drawn for load `drawn` (see FixtureLoading.generation).
  function cell(text, link, drawn) {
    var td = document.createElement("td");
    if (link) {
      var a = document.createElement("a");
      a.href = "javascript:void(0)";
      a.textContent = text;
      a.addEventListener("click", function () {
        var loading = fixtureLoading();
        if (loading.pressed) loading.pressed(drawn, "declaration:" + text);
      });
      if (detail) {
        a.addEventListener("click", function (event) {
          event.preventDefault();
          note("open-detail:" + text);
          window.open(detail + location.search, "_blank");
        });
      }
      td.appendChild(a);
    } else {
      td.textContent = text;
    }
    return td;
  }

  function render(rows) {
    var loading = fixtureLoading();
    var drawn = loading.generation ? loading.generation() : 0;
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
      row.forEach(function (text, index) { tr.appendChild(cell(text, index === 1, drawn)); });
      tr.appendChild(cell(actionText, true, drawn));
      body.appendChild(tr);
    });
  }

  if (params.get("earlier") === "1") {
    render([["1", "增值税及附加税费申报表（一般纳税人适用）", "2023-01-01", "2023-12-31", "2024-01-15"],
            ["2", "中华人民共和国企业所得税年度纳税申报表（A类）", "2023-01-01", "2023-12-31", "2024-05-31"]]);
  }

  document.getElementById("query").addEventListener("click", function () {
    var code = formType.value.split("《")[0];
    var body = {
      sbrqq: document.getElementById("sbrqq").value,
      sbrqz: document.getElementById("sbrqz").value,
      skssqq: document.getElementById("skssqq").value,
      skssqz: document.getElementById("skssqz").value,
      yzpzzlDm: code
    };
    note("query:" + JSON.stringify(body));
    fixtureLoading().start(document.getElementById("result"), 6);
    fetch(endpoint, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)})
      .then(function (response) {
        return response.text().then(function (text) {
          var data = {};
          try { data = JSON.parse(text); } catch (e) { data = {}; }
          fixtureLoading().deliver(function () { render(response.ok ? data.rows : []); });
        });
      })
      .catch(function () { render([]); });
  });
})();
