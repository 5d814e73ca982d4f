<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>tarvik::AddressBadges</name>
    <message>
        <source>点击复制</source>
        <translation>Click to copy</translation>
    </message>
    <message>
        <source>已复制 %1</source>
        <translation>Copied %1</translation>
    </message>
</context>
<context>
    <name>tarvik::AgentService</name>
    <message>
        <source>代理服务已关闭</source>
        <translation>The agent service has been shut down</translation>
    </message>
</context>
<context>
    <name>tarvik::AgentStatus</name>
    <message>
        <source>连接中...</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
</context>
<context>
    <name>tarvik::ApiService</name>
    <message>
        <source>控制台客户端已关闭</source>
        <translation>The console client has been shut down</translation>
    </message>
    <message>
        <source>服务器回复中的 &quot;message&quot; 不是文本</source>
        <translation>The &quot;message&quot; in the server&apos;s reply is not text</translation>
    </message>
    <message>
        <source>登录失败</source>
        <translation>Sign-in failed</translation>
    </message>
    <message>
        <source>注册失败</source>
        <translation>Registration failed</translation>
    </message>
    <message>
        <source>验证码登录失败</source>
        <translation>Sign-in with code failed</translation>
    </message>
    <message>
        <source>发送验证码失败</source>
        <translation>Sending the code failed</translation>
    </message>
    <message>
        <source>创建本地节点组失败 (%1)</source>
        <translation>Creating the local node group failed (%1)</translation>
    </message>
    <message>
        <source>节点组回复中的 &quot;token&quot; 缺失或不是文本</source>
        <translation>The &quot;token&quot; in the node group reply is missing or not text</translation>
    </message>
    <message>
        <source>服务器返回了状态 %1，回复不是有效的 JSON</source>
        <translation>The server answered with status %1 and a reply that is not valid JSON</translation>
    </message>
    <message>
        <source>服务器返回了状态 %1，回复不是 JSON 对象</source>
        <translation>The server answered with status %1 and a reply that is not a JSON object</translation>
    </message>
</context>
<context>
    <name>tarvik::Autostart</name>
    <message>
        <source>程序路径含有无法写入启动项的控制字符：%1</source>
        <translation>The program path contains control characters that cannot be written to a startup entry: %1</translation>
    </message>
    <message>
        <source>无法删除开机启动项 %1：%2</source>
        <translation>Cannot remove the startup entry %1: %2</translation>
    </message>
    <message>
        <source>无法创建目录 %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <source>无法写入开机启动项 %1：%2</source>
        <translation>Cannot write the startup entry %1: %2</translation>
    </message>
    <message>
        <source>无法删除开机启动项：%1</source>
        <translation>Cannot remove the startup entry: %1</translation>
    </message>
    <message>
        <source>无法写入开机启动项：%1</source>
        <translation>Cannot write the startup entry: %1</translation>
    </message>
</context>
<context>
    <name>tarvik::ConfigPage</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Current version</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>从服务器获取最新版本</source>
        <translation>Get the latest version from the server</translation>
    </message>
    <message>
        <source>官网</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>诊断</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>运行日志</source>
        <translation>Agent log</translation>
    </message>
    <message>
        <source>查看代理的运行输出</source>
        <translation>See what the agent writes while it runs</translation>
    </message>
    <message>
        <source>复制诊断信息</source>
        <translation>Copy diagnostics</translation>
    </message>
    <message>
        <source>版本、系统、连接状态和最近 50 行日志</source>
        <translation>Versions, system, connection state and the last 50 log lines</translation>
    </message>
    <message>
        <source>已复制</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>已是最新版本</source>
        <translation>You have the latest version</translation>
    </message>
    <message>
        <source>检查更新失败: %1</source>
        <translation>Update check failed: %1</translation>
    </message>
</context>
<context>
    <name>tarvik::ErrorPage</name>
    <message>
        <source>重试</source>
        <translation>Try again</translation>
    </message>
</context>
<context>
    <name>tarvik::Failure</name>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>tarvik::GeneralCard</name>
    <message>
        <source>常规</source>
        <translation>General</translation>
    </message>
    <message>
        <source>开机自启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>登录系统后在后台启动 Tarvik</source>
        <translation>Start Tarvik in the background after you log in</translation>
    </message>
    <message>
        <source>启动时自动连接</source>
        <translation>Connect at start</translation>
    </message>
    <message>
        <source>打开 Tarvik 后自动启动代理</source>
        <translation>Start the agent when Tarvik opens</translation>
    </message>
    <message>
        <source>连接状态通知</source>
        <translation>Connection notices</translation>
    </message>
    <message>
        <source>窗口不在前台时提示连接断开与恢复</source>
        <translation>Notify when the connection drops or returns while the window is in the background</translation>
    </message>
    <message>
        <source>关闭窗口时最小化到托盘</source>
        <translation>Minimize to the tray on close</translation>
    </message>
    <message>
        <source>关闭窗口后 Tarvik 在托盘中继续运行</source>
        <translation>Tarvik keeps running in the tray after you close the window</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>已删除保存的网络代理凭据</source>
        <translation>The saved network proxy credentials were deleted</translation>
    </message>
    <message>
        <source>网络代理</source>
        <translation>Network proxy</translation>
    </message>
    <message>
        <source>直接连接控制台</source>
        <translation>Reaches the console directly</translation>
    </message>
    <message>
        <source>经由 %1 连接控制台</source>
        <translation>Reaches the console through %1</translation>
    </message>
    <message>
        <source>忘记凭据</source>
        <translation>Forget credentials</translation>
    </message>
    <message>
        <source>删除为这个网络代理保存的用户名和密码</source>
        <translation>Deletes the user name and password saved for this network proxy</translation>
    </message>
</context>
<context>
    <name>tarvik::HomePage</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>请先配置服务器和令牌</source>
        <translation>Set up the server and the token first</translation>
    </message>
</context>
<context>
    <name>tarvik::Http</name>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): 请求在完成前被中止</source>
        <translation>Network request failed (%1): the request was aborted before it finished</translation>
    </message>
    <message>
        <source>服务器回复过大 (%1): 超过 %2 的上限</source>
        <translation>Server reply too large (%1): over the limit of %2</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): 请求超时，%2 秒内没有完成</source>
        <translation>Network request failed (%1): timed out, not finished within %2 seconds</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): 请求超时，%2 秒内没有收到数据</source>
        <translation>Network request failed (%1): timed out, no data received for %2 seconds</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): %2</source>
        <translation>Network request failed (%1): %2</translation>
    </message>
    <message>
        <source>服务器回复不是有效的 %1 文本</source>
        <translation>The server reply is not valid %1 text</translation>
    </message>
    <message>
        <source>服务器回复使用了未知的字符集 &quot;%1&quot;</source>
        <translation>The server reply uses an unknown character set &quot;%1&quot;</translation>
    </message>
    <message>
        <source>服务器回复不是有效的 JSON</source>
        <translation>The server reply is not valid JSON</translation>
    </message>
    <message>
        <source>服务器回复不是 JSON 对象</source>
        <translation>The server reply is not a JSON object</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): 回复在结束前被截断 (%2 / %3 字节)</source>
        <translation>Network request failed (%1): the reply was cut off before its end (%2 of %3 bytes)</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): 网络代理 %2 拒绝了当前 Windows 用户的登录</source>
        <translation>Network request failed (%1): the network proxy %2 refused the signed-in Windows user</translation>
    </message>
    <message>
        <source>网络请求失败 (%1): 网络代理 %2 需要用户名和密码</source>
        <translation>Network request failed (%1): the network proxy %2 requires a user name and password</translation>
    </message>
</context>
<context>
    <name>tarvik::InstallerDownload</name>
    <message>
        <source>无法创建下载目录: %1</source>
        <translation>Cannot create the download folder: %1</translation>
    </message>
    <message>
        <source>无法写入 %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>更新文件比签名所写的大 (%1 字节)</source>
        <translation>The update file is larger than its signature says (%1 bytes)</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>下载超时: %1 秒内没有收到数据</source>
        <translation>Download timed out: no data received for %1 seconds</translation>
    </message>
    <message>
        <source>下载失败: HTTP %1</source>
        <translation>Download failed: HTTP %1</translation>
    </message>
    <message>
        <source>下载失败: %1</source>
        <translation>Download failed: %1</translation>
    </message>
</context>
<context>
    <name>tarvik::LogPage</name>
    <message>
        <source>保存日志</source>
        <translation>Save log</translation>
    </message>
    <message>
        <source>文本文件 (*.txt *.log);;所有文件 (*)</source>
        <translation>Text files (*.txt *.log);;All files (*)</translation>
    </message>
    <message>
        <source>运行日志</source>
        <translation>Agent log</translation>
    </message>
    <message>
        <source>筛选</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>复制全部</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>暂无日志</source>
        <translation>No log lines yet</translation>
    </message>
    <message>
        <source>没有匹配的日志</source>
        <translation>No matching log lines</translation>
    </message>
    <message>
        <source>已复制</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Saving failed: %1</translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>清除筛选</source>
        <translation>Clear filter</translation>
    </message>
</context>
<context>
    <name>tarvik::LoginPage</name>
    <message>
        <source>无法读取已保存的登录信息，请重新登录</source>
        <translation>The saved sign-in could not be read. Please sign in again</translation>
    </message>
    <message>
        <source>密码登录</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>验证码登录</source>
        <translation>Email code</translation>
    </message>
    <message>
        <source>邮箱地址</source>
        <translation>Email address</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>6位验证码</source>
        <translation>6-digit code</translation>
    </message>
    <message>
        <source>创建账户</source>
        <translation>Create an account</translation>
    </message>
    <message>
        <source>登录以继续</source>
        <translation>Sign in to continue</translation>
    </message>
    <message>
        <source>注册</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>已有账户？去登录</source>
        <translation>Have an account? Sign in</translation>
    </message>
    <message>
        <source>没有账户？去注册</source>
        <translation>No account? Sign up</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>请填写所有必填项</source>
        <translation>Please fill in all required fields</translation>
    </message>
    <message>
        <source>请输入姓名</source>
        <translation>Please enter your name</translation>
    </message>
    <message>
        <source>请输入邮箱</source>
        <translation>Please enter your email</translation>
    </message>
    <message>
        <source>请填写邮箱和验证码</source>
        <translation>Please enter your email and the code</translation>
    </message>
</context>
<context>
    <name>tarvik::Preferences</name>
    <message>
        <source>无法%1凭据 &quot;%2&quot;: %3</source>
        <translation>Cannot %1 the credential &quot;%2&quot;: %3</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>read</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>save</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>delete</translation>
    </message>
    <message>
        <source>无法读取凭据 &quot;%1&quot;: 存储的内容不完整 (%2)</source>
        <translation>Cannot read the credential &quot;%1&quot;: what is stored is incomplete (%2)</translation>
    </message>
    <message>
        <source>分段头无效</source>
        <translation>invalid part header</translation>
    </message>
    <message>
        <source>缺少第 %1 段</source>
        <translation>part %1 is missing</translation>
    </message>
    <message>
        <source>长度 %1 字节，应为 %2 字节</source>
        <translation>length %1 bytes, should be %2 bytes</translation>
    </message>
    <message>
        <source>校验不符</source>
        <translation>checksum mismatch</translation>
    </message>
    <message>
        <source>内存存储拒绝%1 &quot;%2&quot;</source>
        <translation>The memory store refused to %1 &quot;%2&quot;</translation>
    </message>
</context>
<context>
    <name>tarvik::ProxyAuth</name>
    <message>
        <source>网络代理拒绝了这个用户名或密码</source>
        <translation>The network proxy refused this user name or password</translation>
    </message>
</context>
<context>
    <name>tarvik::ProxyCredentialsDialog</name>
    <message>
        <source>网络代理需要登录</source>
        <translation>The network proxy requires sign-in</translation>
    </message>
    <message>
        <source>网络代理 %1 要求提供用户名和密码。</source>
        <translation>The network proxy %1 asks for a user name and password.</translation>
    </message>
    <message>
        <source>代理的说明：%1</source>
        <translation>The proxy says: %1</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>记住</source>
        <translation>Remember</translation>
    </message>
    <message>
        <source>保存在系统的凭据存储中</source>
        <translation>Kept in the system&apos;s credential store</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarvik::ReleaseSignature</name>
    <message>
        <source>更新文件的签名无效: %1</source>
        <translation>The update file&apos;s signature is not valid: %1</translation>
    </message>
    <message>
        <source>无法初始化签名库</source>
        <translation>the signature library cannot start</translation>
    </message>
    <message>
        <source>签名文件格式错误</source>
        <translation>the signature file is malformed</translation>
    </message>
    <message>
        <source>公钥格式错误</source>
        <translation>the public key is malformed</translation>
    </message>
    <message>
        <source>签名文件过大</source>
        <translation>the signature file is too large</translation>
    </message>
    <message>
        <source>不支持的签名算法</source>
        <translation>unsupported signature algorithm</translation>
    </message>
    <message>
        <source>签名来自另一把密钥</source>
        <translation>it was made with another key</translation>
    </message>
    <message>
        <source>签名验证失败</source>
        <translation>verification failed</translation>
    </message>
    <message>
        <source>签名的说明不完整</source>
        <translation>its trusted comment is incomplete</translation>
    </message>
    <message>
        <source>更新文件过大 (%1 字节)</source>
        <translation>the update file is too large (%1 bytes)</translation>
    </message>
    <message>
        <source>文件比签名所写的大</source>
        <translation>the file is larger than the signature says</translation>
    </message>
    <message>
        <source>文件大小与签名不符</source>
        <translation>the file&apos;s size does not match the signature</translation>
    </message>
    <message>
        <source>无法读取 %1</source>
        <translation>cannot read %1</translation>
    </message>
    <message>
        <source>签名属于版本 %1 的 %2</source>
        <translation>it is for %2 of version %1</translation>
    </message>
</context>
<context>
    <name>tarvik::Settings</name>
    <message>
        <source>无法保存设置 &quot;%1&quot;</source>
        <translation>Cannot save the setting &quot;%1&quot;</translation>
    </message>
    <message>
        <source>无法读取设置 &quot;%1&quot;</source>
        <translation>Cannot read the setting &quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>tarvik::TarlibFFI</name>
    <message>
        <source>代理库缺少导出函数 %1</source>
        <translation>The agent library lacks the exported function %1</translation>
    </message>
    <message>
        <source>无法加载代理库 %1: %2</source>
        <translation>Cannot load the agent library %1: %2</translation>
    </message>
    <message>
        <source>代理库的 %1 返回了空指针</source>
        <translation>The agent library&apos;s %1 returned a null pointer</translation>
    </message>
    <message>
        <source>代理库的 %1 返回了无效的 UTF-8 文本</source>
        <translation>The agent library&apos;s %1 returned invalid UTF-8 text</translation>
    </message>
    <message>
        <source>代理库的 %1 返回的不是 JSON</source>
        <translation>The agent library&apos;s %1 did not return JSON</translation>
    </message>
    <message>
        <source>代理库的 %1 返回的不是 JSON 对象</source>
        <translation>The agent library&apos;s %1 did not return a JSON object</translation>
    </message>
    <message>
        <source>代理配置含有无效的 UTF-8 文本</source>
        <translation>The agent configuration contains invalid UTF-8 text</translation>
    </message>
</context>
<context>
    <name>tarvik::TarvikApp</name>
    <message>
        <source>无法加载代理库</source>
        <translation>Cannot load the agent library</translation>
    </message>
    <message>
        <source>Tarvik 需要与程序放在同一目录中的代理库 %1。请确认该文件存在且完整，然后重试。</source>
        <translation>Tarvik needs the agent library %1 in the same folder as the program. Make sure the file is there and complete, then try again.</translation>
    </message>
    <message>
        <source>无法读取凭据存储</source>
        <translation>Cannot read the credential store</translation>
    </message>
    <message>
        <source>Tarvik 把登录状态保存在系统的凭据存储中。请确认它可用且已解锁，然后重试。</source>
        <translation>Tarvik keeps your sign-in in the system&apos;s credential store. Make sure it is available and unlocked, then try again.</translation>
    </message>
    <message>
        <source>启动时自动连接失败：%1</source>
        <translation>Could not connect at start: %1</translation>
    </message>
    <message>
        <source>已更新到版本 %1</source>
        <translation>Updated to version %1</translation>
    </message>
    <message>
        <source>更新没有完成，仍在使用版本 %1</source>
        <translation>The update did not complete; still on version %1</translation>
    </message>
</context>
<context>
    <name>tarvik::TrayIcon</name>
    <message>
        <source>显示主窗口</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>已重新连接</source>
        <translation>Reconnected</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Tarvik 仍在后台运行，可从托盘图标打开或退出</source>
        <translation>Tarvik is still running in the background; open or quit it from the tray icon</translation>
    </message>
</context>
<context>
    <name>tarvik::UpdateDialog</name>
    <message>
        <source>稍后</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>下载更新</source>
        <translation>Download update</translation>
    </message>
    <message>
        <source>发现新版本</source>
        <translation>New version available</translation>
    </message>
    <message>
        <source>最新版本: %1
当前版本: %2</source>
        <translation>Latest version: %1
Current version: %2</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update now</translation>
    </message>
</context>
<context>
    <name>tarvik::UpdateDownloadDialog</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在下载更新</source>
        <translation>Downloading the update</translation>
    </message>
    <message>
        <source>正在下载版本 %1</source>
        <translation>Downloading version %1</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Download progress</translation>
    </message>
    <message>
        <source>%1 / %2 (%3%)</source>
        <translation>%1 / %2 (%3%)</translation>
    </message>
    <message>
        <source>无法启动安装程序</source>
        <translation>Cannot start the installer</translation>
    </message>
    <message>
        <source>更新失败: %1</source>
        <translation>Update failed: %1</translation>
    </message>
    <message>
        <source>已取消更新</source>
        <translation>Update cancelled</translation>
    </message>
</context>
<context>
    <name>tarvik::UpdateInstall</name>
    <message>
        <source>无法保存更新记录</source>
        <translation>Cannot save the update record</translation>
    </message>
    <message>
        <source>找不到安装更新所需的 %1</source>
        <translation>%1, needed to install the update, is missing</translation>
    </message>
    <message>
        <source>无法复制 %1 到 %2</source>
        <translation>Cannot copy %1 to %2</translation>
    </message>
    <message>
        <source>无法启动 %1</source>
        <translation>Cannot start %1</translation>
    </message>
</context>
<context>
    <name>tarvik::ui::HeaderBar</name>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>tarvik::ui::Spinner</name>
    <message>
        <source>加载中</source>
        <translation>Loading</translation>
    </message>
</context>
<context>
    <name>tarvik::ui::Toast</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
