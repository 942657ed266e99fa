#include "BrowserPageScripts.h"

namespace {

const char kPhoneScript[] = R"JS(
(function() {
  var PHONE = /(?<!\d)(?:\+?1[\-\s.]?)?\(?\d{3}\)?[\-\s.]?\d{3}[\-\s.]?\d{4}(?!\d)/g;
  var EMAIL = /[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}/g;
  var SKIP = { SCRIPT: 1, STYLE: 1, TEXTAREA: 1, INPUT: 1, BUTTON: 1 };
  function _ktLog(message) {
    try { window.webkit.messageHandlers.phoneDebug.postMessage(message); }
    catch (e) { console.log(message); }
  }
  function parentChain(element) {
    var parts = [];
    for (var e = element, n = 0; e && e.nodeType === 1 && n < 5; e = e.parentElement, ++n) {
      var part = e.tagName;
      var href = e.getAttribute && e.getAttribute('href');
      if (href) part += '[href=' + href.substring(0, 60) + ']';
      var cls = e.getAttribute && e.getAttribute('class');
      if (typeof cls === 'string' && cls.trim()) part += '.' + cls.trim().split(/\s+/)[0];
      parts.push(part);
    }
    return parts.join(' > ');
  }
  function inSkipTag(element) {
    if (!element) return 'no-parent';
    for (var e = element; e && e.nodeType === 1; e = e.parentElement) {
      if (SKIP[e.tagName]) return 'skip:' + e.tagName;
      if (e.tagName === 'A') {
        var href = e.getAttribute('href') || '';
        if (href.indexOf('tel:') === 0 || href.indexOf('mailto:') === 0) return 'skip:A[link]';
      }
    }
    return '';
  }
  function textNodes(root) {
    var nodes = [];
    if (!root) return nodes;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    return nodes;
  }
  function makeLink(href, text) {
    var a = document.createElement('a');
    a.href = href;
    a.textContent = text;
    a.style.color = '#2196F3';
    a.style.textDecoration = 'underline';
    a.style.cursor = 'pointer';
    return a;
  }
  function q(text) { return '"' + text + '"'; }
  function replaceMatches(node, pattern, linkFor) {
    var text = node.nodeValue;
    var pieces = [];
    var last = 0;
    var made = 0;
    pattern.lastIndex = 0;
    var m;
    while ((m = pattern.exec(text)) !== null) {
      var href = linkFor(m[0]);
      if (!href) continue;
      if (m.index > last) pieces.push(document.createTextNode(text.substring(last, m.index)));
      pieces.push(makeLink(href, m[0]));
      last = m.index + m[0].length;
      ++made;
    }
    if (!made || !node.parentNode) return 0;
    if (last < text.length) pieces.push(document.createTextNode(text.substring(last)));
    var fragment = document.createDocumentFragment();
    pieces.forEach(function(p) { fragment.appendChild(p); });
    node.parentNode.replaceChild(fragment, node);
    return made;
  }
  function linkPhoneNumbers(root) {
    var nodes = textNodes(root);
    _ktLog('[KT-Phone] Scanning ' + nodes.length + ' text nodes on ' + location.href);
    var tested = 0, matched = 0, linked = 0, skipped = 0;
    nodes.forEach(function(node) {
      var text = node.nodeValue || '';
      var parent = node.parentElement;
      var reason = inSkipTag(parent);
      var candidate = text.length > 5 && /\d{3}/.test(text);
      if (reason) {
        PHONE.lastIndex = 0;
        if (candidate && PHONE.test(text))
          _ktLog('[KT-Phone] SKIPPED phone in: ' + q(text.substring(0, 120)) + ' reason=' + reason +
                 ' chain=' + parentChain(parent));
        ++skipped;
        return;
      }
      PHONE.lastIndex = 0;
      var isMatch = PHONE.test(text);
      if (candidate)
        _ktLog('[KT-Phone] Testing: ' + q(text.substring(0, 120)) + ' parent=<' + parent.tagName + '> match=' +
               isMatch + ' chain=' + parentChain(parent));
      if (!isMatch) return;
      ++tested;
      ++matched;
      linked += replaceMatches(node, PHONE, function(match) {
        var digits = match.replace(/\D/g, '');
        if (digits.length < 7 || digits.length > 11) {
          _ktLog('[KT-Phone] Digit count reject: ' + q(match) + ' digits=' + digits.length);
          return null;
        }
        _ktLog('[KT-Phone] LINKED: ' + q(match) + ' -> tel:' + digits);
        return 'tel:' + digits;
      });
    });
    _ktLog('[KT-Phone] Done: ' + nodes.length + ' nodes, ' + tested + ' tested, ' + matched + ' matched, ' +
           linked + ' linked, ' + skipped + ' skipped');
  }
  function linkEmails(root) {
    var nodes = textNodes(root);
    _ktLog('[KT-Email] Scanning ' + nodes.length + ' text nodes on ' + location.href);
    var count = 0;
    nodes.forEach(function(node) {
      if (inSkipTag(node.parentElement)) return;
      EMAIL.lastIndex = 0;
      if (!EMAIL.test(node.nodeValue || '')) return;
      count += replaceMatches(node, EMAIL, function(match) {
        _ktLog('[KT-Email] LINKED: ' + q(match) + ' -> mailto:' + match);
        return 'mailto:' + match;
      });
    });
    _ktLog('[KT-Email] Done: ' + count + ' emails linked');
  }
  function scan() {
    if (!document.body) return;
    linkPhoneNumbers(document.body);
    linkEmails(document.body);
  }
  scan();
  if (document.body && !document._ktPhoneObserver) {
    document._ktPhoneObserver = new MutationObserver(function() {
      clearTimeout(document._ktPhoneTimer);
      document._ktPhoneTimer = setTimeout(scan, 300);
    });
    document._ktPhoneObserver.observe(document.body, { childList: true, subtree: true });
  }
})();
)JS";

const char kPasswordScript[] = R"JS(
(function() {
  if (window._ktPasswordDetectorActive) return;
  window._ktPasswordDetectorActive = true;
  window._ktPendingCreds = null;
  var NAMES = { username: 1, email: 1, login: 1, user: 1 };
  function post(body) {
    try { window.webkit.messageHandlers.passwordManager.postMessage(body); } catch (e) {}
  }
  function findUsernameForPw(pw) {
    var container = (pw && pw.form) || document;
    var inputs = Array.prototype.slice.call(container.querySelectorAll('input'));
    for (var i = 0; i < inputs.length; ++i) {
      var type = (inputs[i].type || '').toLowerCase();
      if ((type === 'text' || type === 'email' || type === 'tel') &&
          (inputs[i].offsetParent !== null || inputs[i].offsetWidth > 0))
        return inputs[i];
    }
    for (var j = 0; j < inputs.length; ++j) {
      var name = (inputs[j].name || '').toLowerCase();
      var auto = (inputs[j].getAttribute('autocomplete') || '').toLowerCase();
      if (NAMES[name] || auto === 'username' || auto === 'email') return inputs[j];
    }
    return null;
  }
  function trackCredentials(pw) {
    var user = findUsernameForPw(pw);
    var password = pw.value;
    if (password) window._ktPendingCreds = { username: user ? user.value : '', password: password };
  }
  function attachTracking(pw) {
    if (pw._ktTracked) return;
    pw._ktTracked = true;
    var track = function() { trackCredentials(pw); };
    pw.addEventListener('input', track);
    pw.addEventListener('change', track);
    var user = findUsernameForPw(pw);
    if (user && !user._ktTracked) {
      user._ktTracked = true;
      user.addEventListener('input', track);
      user.addEventListener('change', track);
    }
    var form = pw.form;
    if (form && !form._ktSubmitAttached) {
      form._ktSubmitAttached = true;
      form.addEventListener('submit', function() {
        trackCredentials(pw);
        var creds = window._ktPendingCreds;
        if (creds) post({ type: 'formSubmitted', username: creds.username, password: creds.password });
      });
    }
  }
  function findAndTrackPasswordFields() {
    var fields = document.querySelectorAll('input[type="password"]');
    if (!fields.length) return;
    Array.prototype.forEach.call(fields, attachTracking);
    post({ type: 'loginFormDetected' });
  }
  var setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  function fill(input, value) {
    setValue.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }
  window._ktAutofillCredentials = function(username, password) {
    var pw = document.querySelector('input[type="password"]');
    if (!pw) return;
    var user = findUsernameForPw(pw);
    if (user) fill(user, username);
    fill(pw, password);
  };
  findAndTrackPasswordFields();
  if (document.body) {
    new MutationObserver(function() {
      clearTimeout(window._ktPwTimer);
      window._ktPwTimer = setTimeout(findAndTrackPasswordFields, 500);
    }).observe(document.body, { childList: true, subtree: true });
  }
})();
)JS";

} // namespace

QString BrowserPageScripts::phoneDetection()
{
    return QString::fromUtf8(kPhoneScript);
}

QString BrowserPageScripts::passwordDetection()
{
    return QString::fromUtf8(kPasswordScript);
}
