// Portal pages as other web front ends build them, for the tests of what a user's
// press reaches. Loaded only where a test adds <script src="/press/press.js"
// data-press="kind,kind"> to a page (after the page's own scripts), or with
// ?press=kind,kind on a page that loads it. Kinds:
//   component   every 查询 button becomes <x-button>查询</x-button>: the text slotted
//               into a <button> of an open shadow root, the handler on the host;
//   valuespan   each select shows its value, or a 请选择 placeholder, in a span laid
//               over its transparent input; the handler on the wrapper of both;
//   redraw      the result rows (#rows) are drawn anew (new nodes, same rows, same
//               place) when the pointer first moves over them, and so is a home
//               feature card;
//   labelmask   the first pointer move over a button raises a 1-s 加载中 mask,
//               under which the button's label is drawn anew;
//   fixedbar    a fixed bar 100 px high at the top of the view;
//   stickybar   a sticky bar 80 px high at the top of the page;
//   footbar     a fixed bar 90 px high at the foot of the view;
//               bars stand over pages with result rows (#rows) only: the page is
//               long and, whenever rows are drawn, scrolled so that the first of
//               them lies just under the bar;
//   zoom        the page at 125 % (CSS zoom on <html>), the result table's form
//               names in a column so narrow that their links wrap onto two lines,
//               with room between the lines (the centre of a link's box lies there).
// Clicks that reach a press layer (a mask or a bar) are listed in #press-clicks.
(function () {
  "use strict";
  var script = document.currentScript;
  var asked = (script && script.dataset.press) ||
              new URLSearchParams(location.search).get("press") || "";
  var kinds = {};
  asked.split(",").forEach(function (k) { if (k) kinds[k.trim()] = true; });
  if (!asked) return;

  var style = document.createElement("style");
  style.textContent =
    ".press-mask { position: fixed; inset: 0; z-index: 2000; background: rgba(255,255,255,.6);" +
    "  text-align: center; padding-top: 120px; }" +
    ".press-bar { left: 0; right: 0; z-index: 1500; background: #243b6b; color: #fff;" +
    "  font-size: 16px; padding: 0 16px; box-sizing: border-box; }" +
    ".press-bar--fixed { position: fixed; top: 0; height: 100px; line-height: 100px; }" +
    ".press-bar--sticky { position: sticky; top: 0; height: 80px; line-height: 80px; }" +
    ".press-bar--foot { position: fixed; bottom: 0; height: 90px; line-height: 90px; }" +
    ".press-long { padding-bottom: 1600px; }" +
    ".press-value { position: absolute; left: 8px; top: 0; bottom: 0; right: 24px;" +
    "  display: flex; align-items: center; background: #fff; cursor: pointer; }" +
    ".press-value.t-select__placeholder { color: #999; }" +
    ".press-zoom #result td:nth-child(2) { width: 11em; max-width: 11em; line-height: 2.4; }";
  document.head.appendChild(style);

  var clicks = document.createElement("div");
  clicks.id = "press-clicks";
  clicks.hidden = true;
  document.body.appendChild(clicks);
  function noteClick(e) {
    var line = document.createElement("div");
    line.textContent = e.currentTarget.className;
    clicks.appendChild(line);
  }

  // A copy of `old` that the page draws in its place: a click anywhere in the copy
  // reaches the handlers of the same node of the original, as a framework's
  // re-render keeps its handlers.
  function redrawn(old) {
    var copy = old.cloneNode(true);
    copy.addEventListener("click", function (e) {
      var path = [];
      for (var n = e.target; n && n !== copy; n = n.parentNode)
        path.unshift(Array.prototype.indexOf.call(n.parentNode.childNodes, n));
      var same = old;
      path.forEach(function (i) { same = same && same.childNodes[i]; });
      if (!same || !same.click) return;
      e.preventDefault();
      e.stopPropagation();
      same.click();
    });
    return copy;
  }

  if (kinds.component) {
    if (!customElements.get("x-button")) {
      customElements.define("x-button", class extends HTMLElement {
        constructor() {
          super();
          var root = this.attachShadow({mode: "open"});
          root.innerHTML =
            "<style>button { font: inherit; padding: 4px 16px; cursor: pointer; }</style>" +
            "<button type=\"button\" part=\"button\"><slot></slot></button>";
        }
      });
    }
    Array.prototype.forEach.call(document.querySelectorAll("button.t-button"), function (old) {
      if (old.textContent.trim() !== "查询") return;
      var host = document.createElement("x-button");
      host.className = "t-button";
      host.textContent = "查询";
      var id = old.id;
      old.removeAttribute("id");
      if (id) host.id = id;
      old.style.display = "none";
      old.parentNode.insertBefore(host, old);
      host.addEventListener("click", function () { old.click(); });
    });
  }

  if (kinds.valuespan) {
    Array.prototype.forEach.call(document.querySelectorAll(".t-select"), function (wrap) {
      var input = wrap.querySelector("input");
      if (!input) return;
      wrap.style.position = "relative";
      input.style.color = "transparent";
      var span = document.createElement("span");
      // Read by eye only: the field's value is the input's.
      span.setAttribute("aria-hidden", "true");
      wrap.appendChild(span);
      function show() {
        var value = input.value;
        span.textContent = value || input.placeholder || "请选择";
        span.className = "press-value" + (value ? "" : " t-select__placeholder");
      }
      show();
      setInterval(show, 100);
      // The wrapper takes a press on the span for the input's own.
      wrap.addEventListener("click", function (e) {
        if (e.target !== span) return;
        e.stopPropagation();
        input.click();
      }, true);
    });
  }

  if (kinds.redraw) {
    Array.prototype.forEach.call(document.querySelectorAll("#rows"), function (body) {
      var done = false;
      body.addEventListener("mouseover", function () {
        if (done || !body.querySelector("a, .a_blue")) return;
        done = true;
        Array.prototype.forEach.call(body.children, function (row) {
          body.replaceChild(redrawn(row), row);
        });
      });
    });
    Array.prototype.forEach.call(document.querySelectorAll(".feature"), function (card) {
      card.addEventListener("mouseover", function once() {
        card.removeEventListener("mouseover", once);
        if (card.parentNode) card.parentNode.replaceChild(redrawn(card), card);
      });
    });
  }

  if (kinds.labelmask) {
    Array.prototype.forEach.call(document.querySelectorAll("button, x-button"), function (button) {
      button.addEventListener("mouseover", function once() {
        button.removeEventListener("mouseover", once);
        var mask = document.createElement("div");
        mask.className = "press-mask";
        mask.innerHTML = "<span>加载中</span>";
        mask.addEventListener("click", noteClick);
        document.body.appendChild(mask);
        setTimeout(function () {
          if (button.tagName === "X-BUTTON") button.textContent = button.textContent;
          else button.innerHTML = button.innerHTML;
        }, 300);
        setTimeout(function () { mask.remove(); }, 1000);
      });
    });
  }

  // Bars stand over pages with result rows only.
  var rows = document.getElementById("rows");
  var bar = null;
  if (rows && (kinds.fixedbar || kinds.stickybar)) {
    bar = document.createElement("div");
    bar.className = "press-bar " + (kinds.fixedbar ? "press-bar--fixed" : "press-bar--sticky");
    bar.textContent = "电子税务局";
    bar.addEventListener("click", noteClick);
    if (kinds.fixedbar) {
      document.body.style.paddingTop = "100px";
      document.body.appendChild(bar);
    } else {
      document.body.insertBefore(bar, document.body.firstChild);
    }
  }
  var foot = null;
  if (rows && kinds.footbar) {
    foot = document.createElement("div");
    foot.className = "press-bar press-bar--foot";
    foot.textContent = "在线客服";
    foot.addEventListener("click", noteClick);
    document.body.appendChild(foot);
  }
  if (bar || foot) {
    document.body.classList.add("press-long");
    // Rows that start below the view, so that they can be scrolled up to the foot.
    if (foot) {
      var spacer = document.createElement("div");
      spacer.style.height = "1200px";
      var table = rows.closest("table") || rows;
      table.parentNode.insertBefore(spacer, table);
    }
    // The first drawn row just under the bar: what a page scrolled by its user shows.
    var under = function () {
      var row = document.querySelector("#rows tr");
      if (!row) return;
      var rect = row.getBoundingClientRect();
      var target = bar ? bar.getBoundingClientRect().bottom - rect.height - 4
                       : foot.getBoundingClientRect().top + 4;
      window.scrollBy(0, rect.top - target);
    };
    Array.prototype.forEach.call(document.querySelectorAll("#rows"), function (body) {
      new MutationObserver(function () { setTimeout(under, 0); })
        .observe(body, {childList: true});
    });
  }

  if (kinds.zoom) {
    document.documentElement.style.zoom = "1.25";
    document.documentElement.classList.add("press-zoom");
  }
})();
