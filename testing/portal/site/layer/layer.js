// Layers that the portal lays over its pages, for the tests of pointer input under
// a layer. The kind comes from ?layer= on the page's address, else from the
// data-layer attribute of <html> (for pages whose address the worker builds):
//   dialog   a 温馨提示 notice that only its own button closes (Escape does not);
//   clear    a transparent layer that takes every click;
//   mask     a 加载中 mask for 3 s after the page loads, and again for 3 s after
//            the first pointer move;
//   through  a transparent layer that lets clicks through (pointer-events: none).
// The layer covers the whole page, or with data-layer-over="<selector>" on <html>
// only the box of that element. Clicks that reach the layer are listed in
// #layer-clicks.
(function () {
  "use strict";
  var root = document.documentElement;
  var kind = new URLSearchParams(location.search).get("layer") || root.dataset.layer || "";
  var over = root.dataset.layerOver || "";
  var MASK_MS = 3000;
  if (!kind) return;

  var style = document.createElement("style");
  style.textContent =
    ".layer { position: fixed; inset: 0; z-index: 1000; }" +
    ".layer[hidden] { display: none; }" +
    ".layer--mask { background: rgba(255, 255, 255, 0.6); text-align: center;" +
    "  padding-top: 120px; }" +
    ".layer--through { pointer-events: none; background: rgba(0, 0, 0, 0.05); }" +
    ".layer--dialog { background: rgba(0, 0, 0, 0.3); }" +
    // Below the home's menus and cards: what lies over them is the notice's backdrop.
    ".layer-dialog { width: 320px; margin: 260px auto 0; padding: 16px; background: #fff; }" +
    ".layer.over .layer-dialog { width: auto; margin: 0; padding: 0; overflow: hidden;" +
    "  height: 100%; }";
  document.head.appendChild(style);

  var layer = document.createElement("div");
  layer.className = "layer layer--" + kind;
  if (kind === "dialog") {
    layer.innerHTML =
      '<div class="layer-dialog" role="dialog">' +
      '<div class="layer-dialog__title">温馨提示</div>' +
      '<div class="layer-dialog__body">尊敬的纳税人：系统将于今晚 22:00 至 24:00 维护，' +
      "请合理安排办税时间。</div>" +
      '<button type="button" class="layer-dialog__confirm">我知道了</button></div>';
    layer.querySelector("button").addEventListener("click", function () { layer.remove(); });
  } else if (kind === "mask") {
    layer.innerHTML = "<span>加载中</span>";
  }
  var clicks = document.createElement("div");
  clicks.id = "layer-clicks";
  clicks.hidden = true;
  layer.addEventListener("click", function (e) {
    var line = document.createElement("div");
    line.textContent = e.target.className || e.target.tagName;
    clicks.appendChild(line);
  });

  // Over one element: the layer takes that element's box in the page, where it
  // stands now.
  function place() {
    var target = over && document.querySelector(over);
    if (!target) return;
    var r = target.getBoundingClientRect();
    layer.classList.add("over");
    layer.style.position = "absolute";
    layer.style.inset = "auto";
    layer.style.left = r.left + window.scrollX - 2 + "px";
    layer.style.top = r.top + window.scrollY - 2 + "px";
    layer.style.width = r.width + 4 + "px";
    layer.style.height = r.height + 4 + "px";
  }

  var hideTimer = 0;
  function raise() {
    layer.hidden = false;
    place();
    clearTimeout(hideTimer);
    hideTimer = setTimeout(function () { layer.hidden = true; }, MASK_MS);
  }

  function attach() {
    document.body.append(layer, clicks);
    if (kind === "mask") {
      raise();
      document.addEventListener("mousemove", raise, { once: true, capture: true });
    } else {
      place();
    }
  }
  if (document.body) attach(); else document.addEventListener("DOMContentLoaded", attach);
})();
