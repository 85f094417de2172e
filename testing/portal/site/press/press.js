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
//   badge       a 热门 badge over the centre of the 发票业务 card, whose grid is placed
//               absolutely: the section holding card and badge is 780x48;
//   cardveil    a veil that stays over the whole 发票业务 card, inside the card;
//   cellveil    a veil that stays over each result cell holding a link, inside it;
//   spin        an Ant-style spin over the 发票业务 card for 3 s from the first
//               pointer move over it (the card under it takes no pointer then);
//   tooltip     查询's tooltip, half its width and height, shown over its middle
//               while the pointer is on 查询 or on the tooltip;
//   tooltippass the same tooltip with pointer-events: none;
//   latebanner  a notice banner that comes late: drawn above the form, pushing 查询
//               down, when the pointer first reaches 查询;
//   slidein     drawn result rows slide in from 60 px above (a 3-s transition);
//   stickyhead  the result table inside its own scroll body under a sticky head,
//               scrolled whenever rows are drawn so that the first row's upper half
//               and its links' centres (4 px of them) lie under the head.
// Clicks that reach a press layer (a mask or a bar) are listed in #press-clicks;
// presses on the badge, a veil, the spin, the tooltip or a result table's head
// (beside its controls) are also sent to the portal as GET /press/hit?layer=<name>,
// so that a test reads them after the page has gone.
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
    ".press-zoom #result td:nth-child(2) { width: 11em; max-width: 11em; line-height: 2.4; }" +
    ".press-grid { position: relative; flex: none; width: 780px; height: 48px; }" +
    ".press-grid > .feature { position: absolute; left: 0; top: 0; display: flex;" +
    "  flex-direction: column; justify-content: center; text-align: center; }" +
    ".press-grid > .feature p { margin: 0; line-height: 20px; }" +
    // Over the middle of the card's name, whose ends stay free.
    ".press-badge { position: absolute; left: 41px; top: 29px; width: 40px; height: 24px;" +
    "  line-height: 24px; border-radius: 12px; background: #e34d59; color: #fff;" +
    "  font-size: 12px; text-align: center; z-index: 1; }" +
    ".press-veiled { position: relative; }" +
    ".press-veil { position: absolute; inset: -1px; z-index: 3; background: rgba(200,200,200,.8);" +
    "  cursor: not-allowed; }" +
    ".ant-spin-nested-loading { position: relative; }" +
    ".ant-spin-nested-loading > div > .ant-spin { position: absolute; top: 0; left: 0;" +
    "  z-index: 4; display: block; width: 100%; height: 100%; max-height: 400px; }" +
    ".ant-spin-dot { position: absolute; top: 50%; left: 50%; margin: -10px; width: 20px;" +
    "  height: 20px; border-radius: 50%; border: 3px solid #1677ff; box-sizing: border-box; }" +
    ".ant-spin-container { position: relative; transition: opacity .3s; }" +
    ".ant-spin-blur { opacity: .5; user-select: none; pointer-events: none; }" +
    ".press-tip { position: absolute; z-index: 3000; overflow: hidden; white-space: nowrap;" +
    "  font-size: 10px;" +
    "  text-align: center; background: rgba(0,0,0,.8); color: #fff; border-radius: 3px; }" +
    ".press-tip--pass { pointer-events: none; }" +
    ".press-banner { height: 36px; line-height: 36px; margin-bottom: 8px; padding: 0 12px;" +
    "  background: #fff7e6; border: 1px solid #ffd591; }" +
    ".press-scroll { max-height: 170px; overflow-y: auto; }" +
    ".press-scroll-tail { height: 400px; }" +
    ".press-sticky thead th { position: sticky; top: 0; z-index: 2; background: #f3f3f3; }";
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

  // A press that reached a layer, told to the portal: the page that saw it may
  // be gone by the time a test asks.
  function hit(name) {
    fetch("/press/hit?layer=" + encodeURIComponent(name), {cache: "no-store", keepalive: true})
      .catch(function () {});
  }
  // A layer that takes every press on it, as a veil or a spin does.
  function takesPresses(layer, name) {
    layer.addEventListener("click", function (e) {
      e.preventDefault();
      e.stopPropagation();
      hit(name);
    });
  }
  function queryButtons() {
    return Array.prototype.filter.call(
        document.querySelectorAll("button.t-button, x-button"),
        function (b) { return b.textContent.trim() === "查询"; });
  }
  // Calls `draw` for the rows of every result table each time they are drawn, before
  // the browser paints them.
  function onRowsDrawn(draw) {
    Array.prototype.forEach.call(document.querySelectorAll("#rows"), function (body) {
      new MutationObserver(function (records) {
        var added = [];
        records.forEach(function (r) {
          Array.prototype.forEach.call(r.addedNodes, function (n) {
            if (n.nodeType === 1) added.push(n);
          });
        });
        if (added.length) draw(body, added);
      }).observe(body, {childList: true});
    });
  }
  // Presses on a head cell that land beside its controls reach no control.
  function headPressesHit(table, name) {
    if (!table.tHead || table.dataset.pressHead) return;
    table.dataset.pressHead = "1";
    table.tHead.addEventListener("click", function (e) {
      if (e.target.closest && e.target.closest("a, button, input, label")) return;
      hit(name);
    });
  }

  var invoiceCard = document.getElementById("invoices");
  if (invoiceCard && kinds.badge) {
    var grid = document.createElement("section");
    grid.className = "press-grid";
    invoiceCard.parentNode.insertBefore(grid, invoiceCard);
    grid.appendChild(invoiceCard);
    var badge = document.createElement("span");
    badge.className = "press-badge";
    badge.textContent = "热门";
    badge.addEventListener("click", function () { hit("badge"); });
    grid.appendChild(badge);
  }
  if (invoiceCard && kinds.cardveil) {
    invoiceCard.classList.add("press-veiled");
    var veil = document.createElement("div");
    veil.className = "press-veil";
    takesPresses(veil, "cardveil");
    invoiceCard.appendChild(veil);
  }
  if (invoiceCard && kinds.spin) {
    var nested = document.createElement("div");
    nested.className = "ant-spin-nested-loading";
    var container = document.createElement("div");
    container.className = "ant-spin-container";
    invoiceCard.parentNode.insertBefore(nested, invoiceCard);
    nested.appendChild(container);
    container.appendChild(invoiceCard);
    var spun = false;
    invoiceCard.addEventListener("mouseover", function () {
      if (spun) return;
      spun = true;
      var holder = document.createElement("div");
      holder.innerHTML =
          '<div class="ant-spin ant-spin-spinning" aria-live="polite" aria-busy="true">' +
          '<span class="ant-spin-dot ant-spin-dot-spin"></span></div>';
      takesPresses(holder.firstChild, "spin");
      nested.insertBefore(holder, container);
      container.classList.add("ant-spin-blur");
      setTimeout(function () {
        holder.remove();
        container.classList.remove("ant-spin-blur");
      }, 3000);
    });
  }

  if (kinds.cellveil) {
    onRowsDrawn(function (body) {
      Array.prototype.forEach.call(body.querySelectorAll("td"), function (td) {
        if (!td.querySelector("a") || td.querySelector(".press-veil")) return;
        td.classList.add("press-veiled");
        var veil = document.createElement("div");
        veil.className = "press-veil";
        takesPresses(veil, "cellveil");
        td.appendChild(veil);
      });
    });
  }

  if (kinds.tooltip || kinds.tooltippass) {
    queryButtons().forEach(function (button) {
      var tip = null;
      function inside(node, box) { return !!node && !!box && (node === box || box.contains(node)); }
      function hide() { if (tip) { tip.remove(); tip = null; } }
      button.addEventListener("mouseenter", function () {
        if (tip) return;
        tip = document.createElement("div");
        tip.className = "t-popup press-tip" + (kinds.tooltip ? "" : " press-tip--pass");
        tip.setAttribute("role", "tooltip");
        tip.textContent = "可按回车";
        // Half the button's width and height, over its middle: a quarter of it
        // stays free on every side, whatever the page's button size.
        var rect = button.getBoundingClientRect();
        tip.style.left = (rect.left + window.scrollX + rect.width / 4) + "px";
        tip.style.top = (rect.top + window.scrollY + rect.height / 4) + "px";
        tip.style.width = rect.width / 2 + "px";
        tip.style.height = tip.style.lineHeight = rect.height / 2 + "px";
        if (kinds.tooltip) takesPresses(tip, "tooltip");
        tip.addEventListener("mouseleave", function (e) {
          if (!inside(e.relatedTarget, button)) hide();
        });
        document.body.appendChild(tip);
      });
      button.addEventListener("mouseleave", function (e) {
        if (!inside(e.relatedTarget, tip)) hide();
      });
    });
  }

  if (kinds.latebanner) {
    var form = document.getElementById("query-form");
    queryButtons().forEach(function (button) {
      button.addEventListener("mouseover", function once() {
        button.removeEventListener("mouseover", once);
        if (!form || document.querySelector(".press-banner")) return;
        var banner = document.createElement("div");
        banner.className = "press-banner";
        banner.setAttribute("role", "status");
        banner.textContent = "系统公告：今晚 22:00 至 24:00 系统维护";
        form.parentNode.insertBefore(banner, form);
      });
    });
  }

  if (kinds.slidein) {
    Array.prototype.forEach.call(document.querySelectorAll("#rows"), function (body) {
      var table = body.closest("table");
      if (table) headPressesHit(table, "head");
    });
    onRowsDrawn(function (body, added) {
      added.forEach(function (row) {
        row.style.transition = "none";
        row.style.transform = "translateY(-60px)";
      });
      body.getBoundingClientRect();  // the start of the slide is laid out first
      requestAnimationFrame(function () {
        added.forEach(function (row) {
          row.style.transition = "transform 3s linear";
          row.style.transform = "none";
        });
      });
    });
  }

  if (kinds.stickyhead) {
    Array.prototype.forEach.call(document.querySelectorAll("#rows"), function (body) {
      var table = body.closest("table");
      if (!table) return;
      var scroller = table.parentNode;
      if (!scroller.classList.contains("t-table__content")) {
        scroller = document.createElement("div");
        scroller.className = "t-table__content press-scroll";
        table.parentNode.insertBefore(scroller, table);
        scroller.appendChild(table);
      }
      // More of the table below, so that its body scrolls.
      var tail = document.createElement("div");
      tail.className = "press-scroll-tail";
      scroller.appendChild(tail);
      table.classList.add("press-sticky");
      headPressesHit(table, "head");
    });
    onRowsDrawn(function (body) {
      var table = body.closest("table");
      var scroller = table && table.parentNode;
      var row = body.querySelector("tr");
      if (!scroller || !row || !table.tHead) return;
      var cell = table.tHead.querySelector("th");
      if (!cell) return;
      scroller.scrollTop = 0;
      var head = cell.getBoundingClientRect();
      var rect = row.getBoundingClientRect();
      scroller.scrollTop = rect.top + rect.height / 2 + 4 - head.bottom;
    });
  }
})();
