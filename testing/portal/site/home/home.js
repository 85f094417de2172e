// The portal home's behaviour: login state, hover menu entries, keyword search,
// features and the notice mask. Clicks on features are listed in #clicked.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var FEATURES = [
    { name: "申报信息查询", open: "tab" },
    { name: "财务报表申报信息查询", open: "place" },
    { name: "纳税人信息查询", open: "tab" }
  ];

  function openFeature(name, how) {
    var url = "/home/business.html?name=" + encodeURIComponent(name);
    if (how === "place") location.href = url; else window.open(url, "_blank");
  }

  function note(text) {
    var line = document.createElement("div");
    line.textContent = text;
    document.getElementById("clicked").appendChild(line);
  }

  function show(loggedIn) {
    document.getElementById("login").hidden = loggedIn;
    document.getElementById("home").hidden = !loggedIn;
  }

  function poll() {
    fetch("/home/api/session.json", { cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (s) { show(!!s.loggedIn); })
      .catch(function () { show(false); })
      .finally(function () { setTimeout(poll, 300); });
  }

  document.querySelectorAll(".level3 a").forEach(function (a) {
    a.addEventListener("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      openFeature(a.dataset.feature, a.dataset.open);
    });
  });

  document.querySelectorAll(".feature").forEach(function (f) {
    f.addEventListener("click", function () { note(f.dataset.feature); });
  });
  document.querySelector(".level2").addEventListener("click", function () { note("menu"); });

  // Results of a search: a hidden duplicate, a plain text entry and the link, so
  // that only a rendered link is the right click.
  document.getElementById("keyword").addEventListener("keydown", function (e) {
    if (e.key !== "Enter") return;
    var word = e.target.value.trim();
    var box = document.getElementById("search-results");
    box.textContent = "";
    FEATURES.forEach(function (f) {
      if (!word || f.name.indexOf(word) < 0) return;
      var dup = document.createElement("span");
      dup.style.display = "none";
      dup.textContent = f.name;
      var plain = document.createElement("div");
      plain.textContent = f.name;
      plain.addEventListener("click", function () { note("plain " + f.name); });
      var link = document.createElement("a");
      link.href = "#";
      link.textContent = f.name;
      link.addEventListener("click", function (ev) {
        ev.preventDefault();
        note("search " + f.name);
        openFeature(f.name, f.open);
      });
      // Results come in a moment later, as the portal's do.
      setTimeout(function () { box.append(dup, plain, link); }, 300);
    });
  });

  var mask = document.getElementById("mask");
  var maskAfter = Number(params.get("overlay") || "0");
  if (maskAfter > 0) setTimeout(function () { mask.hidden = false; }, maskAfter);
  mask.addEventListener("click", function () { note("mask"); });
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") mask.hidden = true;
  });

  window.addEventListener("load", function () {
    var ready = document.createElement("div");
    ready.textContent = "页面已就绪";
    document.body.appendChild(ready);
  });
  poll();
})();
