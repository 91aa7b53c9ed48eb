// The small script the report page puts at the top of every report's frame. The
// frame is sandboxed (scripts only, an opaque origin), so it cannot open anything
// itself: its link and download clicks become messages to the page, which acts on
// them only while the user's click is still active. A report's own scripts can post
// the same messages; the page holds them to the same rules.

export const RELAY_MESSAGE_TAG = 'pembly-report';

// Plain ES5 so it runs before, and independently of, whatever the report brings.
export const FRAME_RELAY_SCRIPT = `(function () {
  var tag = ${JSON.stringify(RELAY_MESSAGE_TAG)};
  function post(message) { message.tag = tag; parent.postMessage(message, '*'); }
  function nameOf(anchor, href) {
    var named = anchor.getAttribute('download');
    if (named) return named;
    var path = href.split(/[?#]/)[0].split('/');
    return path[path.length - 1] || 'download';
  }
  document.addEventListener('click', function (event) {
    if (!event.isTrusted || !event.target || !event.target.closest) return;
    var anchor = event.target.closest('a[href]');
    if (!anchor) return;
    var href = anchor.getAttribute('href') || '';
    if (href.charAt(0) === '#') return;
    event.preventDefault();
    if (!anchor.hasAttribute('download')) { post({ kind: 'link', href: href }); return; }
    var name = nameOf(anchor, href);
    if (/^blob:/i.test(href)) {
      fetch(href).then(function (response) { return response.blob(); }).then(function (blob) {
        var reader = new FileReader();
        reader.onload = function () { post({ kind: 'download', href: String(reader.result), name: name }); };
        reader.readAsDataURL(blob);
      }, function () { post({ kind: 'download', href: '', name: name }); });
      return;
    }
    post({ kind: 'download', href: href, name: name });
  }, true);
})();`;

const LEADING_DOCTYPE = /^\uFEFF?\s*<!doctype[^>]*>/i;

// The frame's document: the report as it came with the relay ahead of its content
// (after its doctype, which must stay first or the report renders in quirks mode).
export function frameDocument(reportHtml: string): string {
  const relay = `<script>${FRAME_RELAY_SCRIPT}</script>`;
  const doctype = LEADING_DOCTYPE.exec(reportHtml);
  if (!doctype) return relay + reportHtml;
  return doctype[0] + relay + reportHtml.slice(doctype[0].length);
}
