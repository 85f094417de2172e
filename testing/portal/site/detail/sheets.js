// Declaration detail page of the fixture portal: a TDesign-like sheet selector whose
// popup lists the sheets, a request to the portal per switch, and the sheet's tables.
//
// Query parameters:
//   sheets=封面,主表,附表一   sheet names in popup order (default these three)
//   selected=封面             sheet shown first ("" = none)
//   label=placeholder|value   selector named "请选择" (aria-label) or only by its value
//   late=<ms>|never           the first sheet's cells fill in after <ms>, or never
//   options=dom|plain|titleless  popup entries as options, as plain divs, or untitled
//   endpoint=<path>           request sent on a switch (default /api/describesbmxxq)
//   delay=<ms>                redraw delay after the portal answered a switch
//   decoy=1                   another field with the static text "请选择" above
(function () {
  const params = new URLSearchParams(location.search);
  const sheetNames = (params.get("sheets") || "封面,主表,附表一").split(",").filter((s) => s);
  let current = params.has("selected") ? params.get("selected") : sheetNames[0] || "";
  const labelMode = params.get("label") || "placeholder";
  const late = params.get("late");
  const optionMode = params.get("options") || "dom";
  const endpoint = params.get("endpoint") || "/api/describesbmxxq";
  const redrawDelay = Number(params.get("delay") || "0");
  window.fixtureLog = [];

  function sheetRows(name) {
    return [
      ["项目", "栏次", "本月数"],
      [name + "-甲", "1", "100.00"],
      [name + "-乙", "2", "200.00"],
    ];
  }

  function renderSheet(name, blank) {
    const holder = document.getElementById("sheet-body");
    holder.innerHTML = "";
    const table = document.createElement("table");
    table.className = "sheet-table";
    table.dataset.sheet = name;
    for (const row of sheetRows(name)) {
      const tr = document.createElement("tr");
      for (const value of row) {
        const td = document.createElement("td");
        td.textContent = blank ? "" : value;
        tr.appendChild(td);
      }
      table.appendChild(tr);
    }
    holder.appendChild(table);
  }

  const input = document.getElementById("sheet-input");
  if (labelMode === "placeholder") input.setAttribute("aria-label", "请选择");
  input.value = current;
  if (params.get("decoy") === "1") document.getElementById("decoy").style.display = "block";

  function openPopup() {
    if (document.querySelector(".t-select__dropdown:not(.t-popup--animation-leave)")) return;
    const popup = document.createElement("div");
    popup.className = "t-popup";
    const rect = input.getBoundingClientRect();
    popup.style.cssText = "position:absolute;left:" + rect.left + "px;top:" + (rect.bottom + window.scrollY + 2) + "px;";
    const dropdown = document.createElement("div");
    dropdown.className = "t-select__dropdown";
    dropdown.style.cssText = "max-height:120px;overflow:auto;background:#fff;border:1px solid #ccc;width:260px;";
    const list = document.createElement("ul");
    list.className = "t-select__list";
    list.style.cssText = "margin:0;padding:0;list-style:none;";
    for (const name of sheetNames) {
      const item = document.createElement(optionMode === "plain" ? "div" : "li");
      if (optionMode !== "plain") item.className = "t-select-option";
      if (optionMode === "dom") item.title = name;
      item.style.cssText = "height:30px;line-height:30px;padding:0 8px;cursor:pointer;";
      const span = document.createElement("span");
      span.textContent = name;
      item.appendChild(span);
      item.addEventListener("click", () => choose(name));
      list.appendChild(item);
    }
    dropdown.appendChild(list);
    popup.appendChild(dropdown);
    document.body.appendChild(popup);
    window.fixtureLog.push("open");
  }

  function closePopup() {
    for (const dropdown of document.querySelectorAll(".t-select__dropdown")) {
      if (dropdown.classList.contains("t-popup--animation-leave")) continue;
      dropdown.classList.add("t-popup--animation-leave");
      const popup = dropdown.parentElement;
      setTimeout(() => popup.remove(), 200);
    }
  }

  function choose(name) {
    closePopup();
    window.fixtureLog.push("choose:" + name);
    if (name === current) return;
    current = name;
    input.value = name;
    fetch(endpoint + "?sheet=" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ sheet: name }),
    })
      .then((response) => {
        window.fixtureLog.push("status:" + response.status);
        if (response.status >= 200 && response.status < 400)
          setTimeout(() => renderSheet(name, false), redrawDelay);
      })
      .catch(() => window.fixtureLog.push("status:0"));
  }

  input.addEventListener("click", openPopup);
  input.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown") openPopup();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") closePopup();
  });

  if (late === "never") {
    renderSheet(current, true);
  } else if (late) {
    renderSheet(current, true);
    setTimeout(() => renderSheet(current, false), Number(late));
  } else {
    renderSheet(current, false);
  }
})();
