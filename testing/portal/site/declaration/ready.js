// Shows "页面已就绪" once the page has loaded. Until DOMContentLoaded has passed,
// the browser may drop the DOM node ids and searches a DevTools client holds, so
// tests wait for this text before they drive the page.
window.addEventListener("load", function () {
  "use strict";
  var mark = document.createElement("div");
  mark.id = "page-ready";
  mark.textContent = "页面已就绪";
  document.body.appendChild(mark);
});
