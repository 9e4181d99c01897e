/*
 * Supplies the script that derives the password value. element gives the tag that loads it, and
 * source gives its text with iterations spliced in, so the count the browser uses always equals
 * that constant.
 */
#include "keyserver/sites/PasswordScript.h"

std::string PasswordScript::element()
{
    return std::string("<script src=\"") + path + "\"></script>";
}

std::string PasswordScript::source()
{
    // f.submit() does not fire the submit event again, so the form goes out once without looping.
    // The password field is emptied first, and the 256 derived bits are sent as 32 bytes in
    // standard Base64.
    return "(function(){"
           "function derive(f){var status=f.querySelector('.status'),p=f.querySelector('input[type=password]'),"
           "e=f.elements.namedItem('email'),login=f.dataset.login||(e?e.value:''),t=new TextEncoder();"
           "if(!window.crypto||!crypto.subtle){status.textContent="
           "'This browser cannot protect your password here; please use another browser.';return;}"
           "status.textContent='Processing the password\\u2026';"
           "crypto.subtle.importKey('raw',t.encode(p.value),'PBKDF2',false,['deriveBits'])"
           ".then(function(k){return crypto.subtle.deriveBits({name:'PBKDF2',hash:'SHA-256',"
           "salt:t.encode(login),iterations:" +
        std::to_string(iterations) +
        "},k,256);})"
        ".then(function(b){var a=new Uint8Array(b),s='';for(var i=0;i<a.length;i++)s+=String.fromCharCode(a[i]);"
        "f.elements.namedItem('password_value').value=btoa(s);p.value='';f.submit();})"
        ".catch(function(x){status.textContent='The password could not be processed: '+x;});}"
        "document.querySelectorAll('form[data-derive]').forEach(function(f){"
        "f.addEventListener('submit',function(ev){ev.preventDefault();derive(f);});});"
        "})();\n";
}
